#include "platform/dirs.h"

#include <windows.h>

#include "platform/wide.h"

namespace brackle::platform {

const char* const kHomeUnsetReason = "%userprofile% is not defined";

std::optional<std::string> homeDirectory(const Environment& env) {
    auto profile = env.get("USERPROFILE");
    if (!profile || profile->empty()) return std::nullopt;
    return profile;
}

// "\\run\\x" is on whatever drive the working directory is: a USB stick, a share, or C:, where
// any user may create a folder at the root.
std::optional<std::string> fixedSystemPath(std::string_view) { return std::nullopt; }

// The order in which GetTempPath looks, read from the given environment rather than the process's.
std::string tempDirectory(const Environment& env) {
    for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
        auto value = env.get(name);
        if (value && !value->empty()) return *value;
    }
    wchar_t buffer[MAX_PATH + 1];
    UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return "C:\\Windows";
    return utf8FromWide(std::wstring_view(buffer, length));
}

}  // namespace brackle::platform
