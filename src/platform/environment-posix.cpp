/*
 * Copies the process's environ table into name and value pairs, keeping its order and any
 * duplicates.
 */
#include "platform/environment.h"

extern char** environ;

namespace brackle::platform {

int compareVariableNames(std::string_view a, std::string_view b) { return a.compare(b); }

std::vector<std::pair<std::string, std::string>> processEnvironment() {
    std::vector<std::pair<std::string, std::string>> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // The first '=' splits, so "A=b=c" gives "A" and "b=c"; an entry without one is skipped.
        auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        variables.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return variables;
}

}  // namespace brackle::platform
