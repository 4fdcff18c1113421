#pragma once
#include <cstdint>

#include "core/time.h"

namespace brackle::platform {

// The local time zone's offset from UTC, in seconds east, at the given instant.
int localOffsetSeconds(std::int64_t unixSeconds);

// The wall clock now, in the local zone's offset.
TimePoint currentTime();

}  // namespace brackle::platform
