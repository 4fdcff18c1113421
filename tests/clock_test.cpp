/*
 * Checks that currentTime takes its offset from the process's time zone, by setting TZ around one
 * reading and sending the result through formatRfc3339 and parseRfc3339.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/time.h"
#include "platform/clock.h"
#include "support/test_support.h"

namespace brackle::platform {
namespace {

TEST(Clock, CurrentTimeUsesTheLocalOffset) {
    const char* saved = std::getenv("TZ");
    std::string previous = saved ? saved : "";
    testing::setProcessVariable("TZ", "XYZ-05:30");  // UTC+05:30, as POSIX and the C runtime of Windows write it
    testing::reloadTimeZone();
    TimePoint now = currentTime();
    // Put back before the first check, since a failing ASSERT returns at once; 19800 is 5.5 hours
    // of 3600 seconds.
    if (saved) testing::setProcessVariable("TZ", previous); else testing::unsetProcessVariable("TZ");
    testing::reloadTimeZone();
    EXPECT_EQ(now.offsetSeconds, 19800);
    std::string text = formatRfc3339(now);
    EXPECT_EQ(text.substr(text.size() - 6), "+05:30");
    auto back = parseRfc3339(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(compareInstants(*back, now), std::strong_ordering::equal);
}

}  // namespace
}  // namespace brackle::platform
