#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brackle {

// Seconds from 0001-01-01T00:00:00Z to the Unix epoch, negated: the instant of the zero time.
inline constexpr std::int64_t kZeroUnixSeconds = -62135596800;

// A point in time together with the zone offset it is written in. The default value is the zero
// time, which stands for "no time recorded".
struct TimePoint {
    std::int64_t unixSeconds = kZeroUnixSeconds;  // whole seconds since 1970-01-01T00:00:00Z
    std::int32_t nanos = 0;                       // 0 to 999999999
    std::int32_t offsetSeconds = 0;               // east of UTC, a whole number of minutes

    // True for the instant 0001-01-01T00:00:00Z, whatever the offset.
    bool isZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }
};

// Orders two time points by instant; the offsets play no part.
std::strong_ordering compareInstants(const TimePoint& a, const TimePoint& b);

// The instant nanosSinceEpoch after 1970-01-01T00:00:00Z (negative: before), written in offsetSeconds.
TimePoint timeFromUnixNanos(std::int64_t nanosSinceEpoch, std::int32_t offsetSeconds);

// The same point moved by seconds (saturating at the representable range), offset kept.
TimePoint addSeconds(const TimePoint& when, std::int64_t seconds);

// RFC 3339 text: fraction trimmed of trailing zeros (none when zero), "Z" for a zero offset,
// else +hh:mm. Throws an Error when the year falls outside 0000-9999.
std::string formatRfc3339(const TimePoint& when);

// Reads RFC 3339 text (the date, "T", the time, an optional fraction of any length, "Z" or
// +hh:mm / -hh:mm); nothing when the text is not exactly that.
std::optional<TimePoint> parseRfc3339(std::string_view text);

}  // namespace brackle
