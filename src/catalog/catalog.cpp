#include "catalog/catalog.h"

#include <algorithm>

#include "core/text.h"

namespace brackle {

std::string argName(std::string_view flag) {
    if (flag.size() >= 2 && flag.substr(0, 2) == "--") flag.remove_prefix(2);
    std::string name(flag);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::string commandName(std::string_view toolName) {
    std::string name(toolName);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

std::string flagName(std::string_view propertyName) { return "--" + commandName(propertyName); }

const tool* find(const catalog& cat, std::string_view commandWord) {
    std::string wanted(commandWord);
    std::replace(wanted.begin(), wanted.end(), '-', '_');
    for (const auto& t : cat.Tools) {
        if (t.Name == wanted) return &t;
    }
    return nullptr;
}

std::vector<std::string> commands(const catalog& cat) {
    std::vector<std::string> names;
    names.reserve(cat.Tools.size());
    for (const auto& t : cat.Tools) names.push_back(commandName(t.Name));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace brackle
