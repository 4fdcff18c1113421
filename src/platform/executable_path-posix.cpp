#include "platform/executable_path.h"

#include <climits>
#include <unistd.h>

namespace brackle::platform {

std::string ownExecutablePath() {
    // Linux names it in /proc; elsewhere there is no portable answer, and callers do without.
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace brackle::platform
