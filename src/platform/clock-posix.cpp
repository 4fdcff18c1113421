#include "platform/clock.h"

#include <ctime>

namespace brackle::platform {

int localOffsetSeconds(std::int64_t unixSeconds) {
    std::time_t when = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr) return 0;
    // tm_gmtoff is not POSIX, but glibc, musl, macOS and the BSDs all have it.
    return static_cast<int>(local.tm_gmtoff);
}

}  // namespace brackle::platform
