#include "platform/clock.h"

#include <chrono>

namespace brackle::platform {

TimePoint currentTime() {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    TimePoint now = timeFromUnixNanos(sinceEpoch, 0);
    // Only whole minutes can be written back, so drop any seconds of a historical offset.
    now.offsetSeconds = localOffsetSeconds(now.unixSeconds) / 60 * 60;
    return now;
}

}  // namespace brackle::platform
