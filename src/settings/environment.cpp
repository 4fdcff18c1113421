/*
 * Keeps a snapshot of variables in a map, so that changes through set and unset stay in this
 * object and do not reach the process.
 */
#include "settings/environment.h"

namespace brackle {

Environment::Environment(std::map<std::string, std::string, std::less<>> variables)
    : variables_(std::move(variables)) {}

std::optional<std::string> Environment::get(std::string_view name) const {
    auto found = variables_.find(name);
    if (found == variables_.end()) return std::nullopt;
    return found->second;
}

void Environment::set(std::string name, std::string value) {
    variables_.insert_or_assign(std::move(name), std::move(value));
}

void Environment::unset(std::string_view name) {
    auto found = variables_.find(name);
    // Erasing goes through the iterator because find accepts a string_view without building a
    // string; an unset name is left alone.
    if (found != variables_.end()) variables_.erase(found);
}

}  // namespace brackle
