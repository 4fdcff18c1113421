/*
 * Converts between instants and RFC 3339 text. A TimePoint holds UTC seconds plus the offset it is
 * written in, so formatting adds the offset to get wall-clock time and parsing subtracts it again;
 * comparing and moving leave it alone. Divisions round down rather than toward zero, which keeps
 * nanoseconds and seconds of the day non-negative before 1970. Bad input text yields nothing,
 * while a year that cannot be written throws.
 */
#include "core/time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/error.h"

namespace brackle {

namespace {

using namespace std::chrono;

constexpr std::int64_t kSecondsPerDay = 86400;
// 0000-01-01T00:00:00 and 10000-01-01T00:00:00 as wall-clock seconds since the epoch: the years
// that four digits can write.
constexpr std::int64_t kFirstWritable = -62167219200;
constexpr std::int64_t kPastLastWritable = 253402300800;

// Tests against the limit before adding, because signed overflow is undefined; kMost - b cannot
// overflow itself while b is positive, nor kLeast - b while b is negative.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    constexpr auto kMost = std::numeric_limits<std::int64_t>::max();
    constexpr auto kLeast = std::numeric_limits<std::int64_t>::min();
    if (b > 0 && a > kMost - b) return kMost;
    if (b < 0 && a < kLeast - b) return kLeast;
    return a + b;
}

// The value of the ASCII digits text[pos, pos+count), or -1 when any is not a digit.
int digitsAt(std::string_view text, std::size_t pos, std::size_t count) {
    // The caller must have checked that pos + count is within text; there is no bounds check here.
    int number = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

bool inRange(int number, int low, int high) { return number >= low && number <= high; }

// Reads "+hh:mm" or "-hh:mm" (the whole of text) into seconds east of UTC.
std::optional<std::int32_t> parseOffset(std::string_view text) {
    if (text == "Z") return 0;
    // An empty text fails here too, so a time without a zone is refused.
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return std::nullopt;
    int hours = digitsAt(text, 1, 2);
    int minutes = digitsAt(text, 4, 2);
    // The -1 from digitsAt falls below the low bound, so this also catches characters that are not
    // digits.
    if (!inRange(hours, 0, 23) || !inRange(minutes, 0, 59)) return std::nullopt;
    std::int32_t offset = (hours * 60 + minutes) * 60;
    // The sign comes from the text, not from the hours, so "-00:30" gives -1800.
    return text[0] == '-' ? -offset : offset;
}

// Rounds toward negative infinity, where the built-in division rounds toward zero: -1 / 86400 is
// 0, but this gives -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

TimePoint timeFromUnixNanos(std::int64_t nanosSinceEpoch, std::int32_t offsetSeconds) {
    TimePoint when;
    when.unixSeconds = floorDiv(nanosSinceEpoch, 1'000'000'000);
    // The remainder from the rounded-down second is not negative: -1 nanosecond becomes second -1
    // with nanos 999999999.
    when.nanos = static_cast<std::int32_t>(nanosSinceEpoch - when.unixSeconds * 1'000'000'000);
    when.offsetSeconds = offsetSeconds;
    return when;
}

std::strong_ordering compareInstants(const TimePoint& a, const TimePoint& b) {
    if (auto order = a.unixSeconds <=> b.unixSeconds; order != 0) return order;
    // Deciding by nanos on equal seconds relies on nanos staying within 0 to 999999999.
    return a.nanos <=> b.nanos;
}

TimePoint addSeconds(const TimePoint& when, std::int64_t seconds) {
    TimePoint moved = when;
    moved.unixSeconds = saturatingAdd(when.unixSeconds, seconds);
    return moved;
}

std::string formatRfc3339(const TimePoint& when) {
    std::int64_t wall = saturatingAdd(when.unixSeconds, when.offsetSeconds);
    // The limit applies to the wall-clock time, so the offset can move an instant near either end
    // into or out of the writable range.
    if (wall < kFirstWritable || wall >= kPastLastWritable) {
        throw Error("cannot write a time whose year is outside the range 0000-9999");
    }
    std::int64_t dayNumber = floorDiv(wall, kSecondsPerDay);
    // Within 0 to 86399 because dayNumber is rounded down: wall -1 is day -1, second 86399,
    // written 1969-12-31T23:59:59.
    std::int64_t secondOfDay = wall - dayNumber * kSecondsPerDay;
    year_month_day date{sys_days{days{dayNumber}}};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60));
    std::string out = text;
    if (when.nanos != 0) {
        // Padding to nine digits keeps the leading zeros that give the fraction its value: 5000000
        // becomes "005000000" and then ".005". As nanos is not zero, a digit is left after
        // trimming.
        std::snprintf(text, sizeof text, "%09d", static_cast<int>(when.nanos));
        std::string fraction = text;
        fraction.erase(fraction.find_last_not_of('0') + 1);
        out += '.' + fraction;
    }
    if (when.offsetSeconds == 0) {
        out += 'Z';
    } else {
        // The sign is written separately, since an offset such as -1800 has zero hours and would
        // lose it.
        int offsetMinutes = std::abs(when.offsetSeconds) / 60;
        std::snprintf(text, sizeof text, "%c%02d:%02d", when.offsetSeconds < 0 ? '-' : '+', offsetMinutes / 60,
                      offsetMinutes % 60);
        out += text;
    }
    return out;
}

std::optional<TimePoint> parseRfc3339(std::string_view text) {
    // Nineteen bytes reach through the seconds, so the fixed positions read below all exist.
    if (text.size() < 19) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    int yearNumber = digitsAt(text, 0, 4);
    int monthNumber = digitsAt(text, 5, 2);
    int dayNumber = digitsAt(text, 8, 2);
    int hour = digitsAt(text, 11, 2);
    int minute = digitsAt(text, 14, 2);
    int second = digitsAt(text, 17, 2);
    if (yearNumber < 0 || !inRange(monthNumber, 1, 12) || dayNumber < 1 || !inRange(hour, 0, 23) ||
        !inRange(minute, 0, 59) || !inRange(second, 0, 59)) {
        return std::nullopt;
    }
    year_month_day date{year{yearNumber}, month{static_cast<unsigned>(monthNumber)},
                        day{static_cast<unsigned>(dayNumber)}};
    // The day's upper limit is checked here, where month and leap year are known: 2023-02-29 is
    // refused.
    if (!date.ok()) return std::nullopt;

    std::string_view rest = text.substr(19);
    std::int32_t nanos = 0;
    // A "." without a digit after it stays in rest, and parseOffset then refuses it.
    if (rest.size() >= 2 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9') {
        std::size_t end = 1;
        std::int32_t scale = 100'000'000;
        while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') {
            // Digits beyond the ninth are below a nanosecond and are dropped.
            nanos += (rest[end] - '0') * scale;
            // Reaches 0 after the ninth digit, so later digits add nothing and nanos cannot
            // overflow; ".5" gives 500000000.
            scale /= 10;
            ++end;
        }
        rest.remove_prefix(end);
    }
    auto offset = parseOffset(rest);
    if (!offset) return std::nullopt;

    TimePoint when;
    std::int64_t wall = sys_days{date}.time_since_epoch().count() * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    // 1970-01-01T01:00:00+01:00 has wall 3600 and offset 3600, which gives Unix second 0.
    when.unixSeconds = wall - *offset;
    when.nanos = nanos;
    when.offsetSeconds = *offset;
    return when;
}

}  // namespace brackle
