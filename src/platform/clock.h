#pragma once
#include <cstdint>

namespace brackle::platform {

// The local time zone's offset from UTC, in seconds east, at the given instant.
int localOffsetSeconds(std::int64_t unixSeconds);

}  // namespace brackle::platform
