#include "platform/dirs.h"

namespace brackle::platform {

const char* const kHomeUnsetReason = "$HOME is not defined";

std::optional<std::string> homeDirectory(const Environment& env) {
    auto home = env.get("HOME");
    if (!home || home->empty()) return std::nullopt;
    return home;
}

std::optional<std::string> fixedSystemPath(std::string_view path) { return std::string(path); }

// macOS sets TMPDIR to a folder of the user's own; /tmp is the fallback on every system.
std::string tempDirectory(const Environment& env) {
    auto tmp = env.get("TMPDIR");
    if (!tmp || tmp->empty()) return "/tmp";
    return *tmp;
}

}  // namespace brackle::platform
