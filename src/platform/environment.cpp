#include "platform/environment.h"

namespace brackle {

bool VariableNameLess::operator()(std::string_view a, std::string_view b) const {
    return platform::compareVariableNames(a, b) < 0;
}

Environment::Environment(const std::map<std::string, std::string, std::less<>>& variables)
    : variables_(variables.begin(), variables.end()) {}

std::optional<std::string> Environment::get(std::string_view name) const {
    auto found = variables_.find(name);
    if (found == variables_.end()) return std::nullopt;
    return found->second;
}

void Environment::set(std::string name, std::string value) {
    // A replaced variable keeps the spelling it was first given, as the system's own table does.
    auto found = variables_.find(name);
    if (found != variables_.end()) {
        found->second = std::move(value);
        return;
    }
    variables_.emplace(std::move(name), std::move(value));
}

void Environment::unset(std::string_view name) {
    auto found = variables_.find(name);
    if (found != variables_.end()) variables_.erase(found);
}

Environment Environment::fromProcess() {
    Environment env;
    for (auto& [name, value] : platform::processEnvironment()) {
        // The first definition wins, as the system's own lookup would have it.
        env.variables_.emplace(std::move(name), std::move(value));
    }
    return env;
}

}  // namespace brackle
