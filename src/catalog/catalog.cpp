/*
 * Maps between the hyphenated words users type and the underscored names in the catalogue, and
 * uses that mapping to find and list tools.
 */
#include "catalog/catalog.h"

#include <algorithm>

#include "core/terminal_text.h"
#include "core/text.h"

namespace brackle {

std::string argName(std::string_view flag) {
    // Only one "--" goes: "--dry-run" gives dry_run, but "---x" gives _x.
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

const Tool* find(const Catalog& cat, std::string_view commandWord) {
    std::string wanted(commandWord);
    // Only the typed word is converted, so a tool whose own name contains a hyphen never matches.
    std::replace(wanted.begin(), wanted.end(), '-', '_');
    for (const auto& t : cat.tools) {
        // Points into cat.tools, so it is valid only while that vector lives unchanged.
        if (t.name == wanted) return &t;
    }
    return nullptr;
}

std::vector<CommandSummary> summarizeCommands(const Catalog& cat) {
    std::vector<CommandSummary> summaries;
    summaries.reserve(cat.tools.size());
    for (const auto& t : cat.tools) summaries.push_back({commandName(t.name), summaryLine(t.description)});
    return summaries;
}

std::vector<std::string> commands(const Catalog& cat) {
    std::vector<std::string> names;
    names.reserve(cat.tools.size());
    for (const auto& t : cat.tools) names.push_back(commandName(t.name));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace brackle
