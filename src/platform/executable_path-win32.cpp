/*
 * Asks Windows for the running program's path, doubling the buffer until it fits.
 */
#include "platform/executable_path.h"

#include <windows.h>

#include "platform/wide.h"

namespace brackle::platform {

std::string ownExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A length equal to the buffer's size means the path was truncated.
        if (length < path.size()) {
            path.resize(length);
            return utf8FromWide(path);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace brackle::platform
