#include "platform/executable_path.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#include <cstring>
#endif

namespace brackle::platform {

#if defined(__APPLE__)

std::string ownExecutablePath() {
    // macOS has no /proc. The loader knows the path the program was started by, which may pass
    // through symbolic links or "..": resolved, it names the file itself, as /proc does on Linux.
    std::uint32_t size = 0;
    ::_NSGetExecutablePath(nullptr, &size);
    std::string started(size, '\0');
    if (size == 0 || ::_NSGetExecutablePath(started.data(), &size) != 0) return {};
    started.resize(std::strlen(started.c_str()));
    char resolved[PATH_MAX];
    if (::realpath(started.c_str(), resolved) == nullptr) return {};
    return resolved;
}

#else

std::string ownExecutablePath() {
    // Linux names it in /proc; elsewhere there is no portable answer, and callers do without.
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

#endif

}  // namespace brackle::platform
