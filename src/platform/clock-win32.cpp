#include "platform/clock.h"

#include <ctime>

namespace brackle::platform {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

// The C runtime here has no tm_gmtoff: the offset is the local wall clock read as if it were UTC,
// less the instant itself.
int localOffsetSeconds(std::int64_t unixSeconds) {
    const auto when = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (::localtime_s(&local, &when) != 0) return 0;
    const std::int64_t wall = daysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                            static_cast<unsigned>(local.tm_mday)) * 86400 +
                              local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return static_cast<int>(wall - unixSeconds);
}

}  // namespace brackle::platform
