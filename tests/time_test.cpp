#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/error.h"
#include "core/time.h"
#include "support/test_support.h"

namespace brackle {
namespace {

TEST(Rfc3339, ReadsAndWritesBackTheSameText) {
    // Text that is already in the written form survives a round trip byte for byte, offset and all.
    const char* texts[] = {
        "0001-01-01T00:00:00Z",
        "2024-02-29T23:59:59Z",
        "2030-06-01T12:00:00.5+02:00",
        "2030-06-01T12:00:00.123456789-07:30",
        "1969-12-31T23:59:59.000000001Z",
        "0000-01-01T00:00:00+00:01",
        "9999-12-31T23:59:59.999999999Z",
    };
    for (const char* text : texts) {
        auto parsed = parseRfc3339(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(formatRfc3339(*parsed), text);
    }
}

TEST(Rfc3339, NormalisesFractionAndZeroOffset) {
    struct Case {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {"2030-06-01T12:00:00.500000000Z", "2030-06-01T12:00:00.5Z"},
        {"2030-06-01T12:00:00.000Z", "2030-06-01T12:00:00Z"},
        {"2030-06-01T12:00:00.1234567891234Z", "2030-06-01T12:00:00.123456789Z"},  // beyond ns dropped
        {"2030-06-01T12:00:00+00:00", "2030-06-01T12:00:00Z"},
        {"2030-06-01T12:00:00-00:00", "2030-06-01T12:00:00Z"},
    };
    for (const auto& c : cases) {
        auto parsed = parseRfc3339(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(formatRfc3339(*parsed), c.written) << c.text;
    }
}

TEST(Rfc3339, OffsetsNameTheSameInstant) {
    auto utc = parseRfc3339("2030-06-01T10:00:00Z");
    auto east = parseRfc3339("2030-06-01T12:30:00+02:30");
    auto west = parseRfc3339("2030-05-31T23:00:00-11:00");
    ASSERT_TRUE(utc && east && west);
    EXPECT_EQ(compareInstants(*utc, *east), std::strong_ordering::equal);
    EXPECT_EQ(compareInstants(*utc, *west), std::strong_ordering::equal);
    EXPECT_EQ(utc->unixSeconds, 1906538400);
    EXPECT_EQ(east->offsetSeconds, 9000);
    EXPECT_EQ(west->offsetSeconds, -39600);
    // The zero time is an instant: written in another offset it is still zero.
    auto zero = parseRfc3339("0001-01-01T01:00:00+01:00");
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->isZero());
    EXPECT_TRUE(TimePoint{}.isZero());
    EXPECT_EQ(formatRfc3339(TimePoint{}), "0001-01-01T00:00:00Z");
}

TEST(Rfc3339, RefusesWhatIsNotRfc3339) {
    const char* texts[] = {
        "",
        "2030-06-01",
        "2030-06-01T12:00:00",          // no zone
        "2030-06-01t12:00:00Z",         // lower-case separator
        "2030-06-01T12:00:00z",
        "2030-06-01 12:00:00Z",
        "2030-06-01T24:00:00Z",
        "2030-06-01T12:60:00Z",
        "2030-06-01T12:00:60Z",          // no leap seconds
        "2030-13-01T12:00:00Z",
        "2030-02-29T12:00:00Z",          // not a leap year
        "2030-04-31T12:00:00Z",
        "2030-06-01T1:00:00Z",
        "2030-06-01T12:00:00.Z",
        "2030-06-01T12:00:00,5Z",
        "2030-06-01T12:00:00+24:00",
        "2030-06-01T12:00:00+02:60",
        "2030-06-01T12:00:00+0200",
        "2030-06-01T12:00:00+02:00 ",
        "+2030-06-01T12:00:00Z",
        "20300-06-01T12:00:00Z",
    };
    for (const char* text : texts) EXPECT_FALSE(parseRfc3339(text)) << text;
}

TEST(Rfc3339, AddingSecondsKeepsTheOffsetAndSaturates) {
    auto start = parseRfc3339("2030-06-01T23:59:30.25+05:30");
    ASSERT_TRUE(start);
    EXPECT_EQ(formatRfc3339(addSeconds(*start, 3600)), "2030-06-02T00:59:30.25+05:30");
    EXPECT_EQ(formatRfc3339(addSeconds(*start, -30)), "2030-06-01T23:59:00.25+05:30");
    // A lifetime beyond the writable years cannot wrap around into the past; writing it fails.
    TimePoint far = addSeconds(*start, INT64_MAX);
    EXPECT_EQ(compareInstants(far, *start), std::strong_ordering::greater);
    EXPECT_THROW(formatRfc3339(far), Error);
}

TEST(Rfc3339, InstantsFromUnixNanosecondsRoundDown) {
    // Before the epoch the whole seconds round toward the past, so the fraction stays positive.
    EXPECT_EQ(formatRfc3339(timeFromUnixNanos(-1, 0)), "1969-12-31T23:59:59.999999999Z");
    EXPECT_EQ(formatRfc3339(timeFromUnixNanos(1'500'000'000, 3600)), "1970-01-01T01:00:01.5+01:00");
}

}  // namespace
}  // namespace brackle
