/*
 * Checks how version strings are read and compared, and when a notice about a newer version
 * reaches the error stream. A version that cannot be read is never older or newer, so it leads to
 * no notice. Expected output is built from two templates, and a key file in the test's directory
 * decides which one applies. A run prints the notice at most once, so tests that expect another
 * one start a new TestRun.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>

#include "core/version.h"
#include "mcp/version_notice.h"
#include "support/test_support.h"

namespace brackle {
namespace {

// The %s is filled in by notice() below. The running version is written out here and has to match
// kVersion, which the last test checks.
const char* const kUpgradeNotice =
    "\nnotice: brackle 0.4.10 is outdated; %s is current.\n"
    "  Update with:  npm i -g @direriroz/uvo@latest\n"
    "  Or run:       brackle upgrade\n\n";
const char* const kImageNotice =
    "\nnotice: brackle 0.4.10 is outdated; %s is current.\n"
    "  This CLI is baked into the Agent Vell image and cannot update itself.\n"
    "  Continue with the current version; the image needs rebuilding to advance it.\n\n";

// Replaces the first %s only. The format must contain one, or replace() throws std::out_of_range.
std::string notice(const char* format, const std::string& latest) {
    std::string text = format;
    return text.replace(text.find("%s"), 2, latest);
}

TEST(ParseVersion, ReadsThreeDecimalParts) {
    struct Case {
        const char* text;
        std::optional<std::array<std::int64_t, 3>> want;
    };
    // Outer blanks, one lower-case v and a suffix after - or + are tolerated; three parts made of
    // digits must remain. Leading zeros are harmless (007 is 7), and a part may go up to the int64
    // maximum, while one more is refused instead of wrapping.
    const Case cases[] = {
        {"0.4.10", {{0, 4, 10}}},
        {" v1.2.3\n", {{1, 2, 3}}},
        {"0.4.11-rc.1", {{0, 4, 11}}},
        {"0.4.10+build.7", {{0, 4, 10}}},
        {"1.2.3-a+b", {{1, 2, 3}}},
        {"007.0.9223372036854775807", {{7, 0, 9223372036854775807}}},
        {"0.5", std::nullopt},
        {"0.5.0.1", std::nullopt},
        {"V0.4.11", std::nullopt},
        {"vv0.4.11", std::nullopt},
        {"0.4.x", std::nullopt},
        {"0. 4.10", std::nullopt},
        {"0..10", std::nullopt},
        {"+1.2.3", std::nullopt},
        {"1.2.-3", std::nullopt},
        {"0.4.9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"dev", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parseVersion(c.text);
        // Stops the test on a mismatch, so that *c.want below is read only when it holds a value.
        ASSERT_EQ(parsed.has_value(), c.want.has_value()) << c.text;
        if (!parsed) continue;
        EXPECT_EQ((std::array<std::int64_t, 3>{parsed->major, parsed->minor, parsed->patch}), *c.want) << c.text;
    }
}

// As text 0.4.9 would sort after 0.4.10; as numbers 9 < 10. A later part counts only when the
// earlier ones are equal, so 1.0.0 is not older than 0.99.99.
TEST(OlderThan, ComparesNumbersPartByPart) {
    EXPECT_TRUE(olderThan("0.4.9", "0.4.10"));
    EXPECT_FALSE(olderThan("0.4.10", "0.4.9"));
    EXPECT_FALSE(olderThan("0.4.10", "0.4.10"));
    EXPECT_TRUE(olderThan("0.4.10", "0.5.0"));
    EXPECT_TRUE(olderThan("0.9.9", "1.0.0"));
    EXPECT_FALSE(olderThan("1.0.0", "0.99.99"));
    EXPECT_FALSE(olderThan("0.4.10", "0.5"));
    EXPECT_FALSE(olderThan("dev", "0.5.0"));
}

TEST(WarnIfOutdated, PrintsTheNoticeForNewerVersionsOnly) {
    struct Case {
        const char* latest;
        std::string printedAs;  // "" when no notice
    };
    const Case cases[] = {
        {"0.4.10", ""},
        {"v0.4.11", "v0.4.11"},
        {"0.4.11-rc.1", "0.4.11-rc.1"},
        {"0.5.0-\x1b]0;owned\x07\xc2\x9b", "0.5.0-\\x1b]0;owned\\x07\\u009b"},
        {"0.4.10+build.5", ""},
        {"  0.5.0 \t", "0.5.0"},
        {"0.4.9", ""},
        {"0.5", ""},
        {"0.5.0.1", ""},
        {"V0.5.0", ""},
        {"0.4.x", ""},
        {"0. 5.0", ""},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        // A new run for each row, since an earlier row's notice would silence the later ones.
        testing::TestRun run(dir);
        warnIfOutdated(run.ctx, c.latest);
        EXPECT_EQ(run.err.str(), c.printedAs.empty() ? "" : notice(kUpgradeNotice, c.printedAs)) << c.latest;
        EXPECT_EQ(run.out.str(), "");
    }
}

TEST(WarnIfOutdated, OncePerProcessAndOnlyOnceItApplies) {
    testing::TempDir dir;
    testing::TestRun run(dir);
    // Equal and unreadable versions do not use up the notice.
    warnIfOutdated(run.ctx, "0.4.10");
    warnIfOutdated(run.ctx, "garbage");
    EXPECT_EQ(run.err.str(), "");
    warnIfOutdated(run.ctx, "0.4.12");
    warnIfOutdated(run.ctx, "0.5.0");
    // The first newer version uses up the notice, even though a higher one follows.
    EXPECT_EQ(run.err.str(), notice(kUpgradeNotice, "0.4.12"));
}

TEST(WarnIfOutdated, AdviceDependsOnTheMountedKeyFile) {
    testing::TempDir dir;
    testing::TestRun run(dir);
    // The key's directory alone is not enough: the file itself must exist (its content is not read).
    std::filesystem::create_directories(dir.file("vell"));
    warnIfOutdated(run.ctx, "1.0.0");
    EXPECT_EQ(run.err.str(), notice(kUpgradeNotice, "1.0.0"));

    // The first run has spent its notice, so the same directory is tried again with a second one.
    testing::TestRun inside(dir);
    testing::writeText(dir.file("vell/mcp-key"), "");
    warnIfOutdated(inside.ctx, "1.0.0");
    EXPECT_EQ(inside.err.str(), notice(kImageNotice, "1.0.0"));
}

TEST(WarnIfOutdated, DevelopmentBuildNeverWarns) {
    testing::TempDir dir;
    testing::TestRun run(dir);
    // The third argument takes the place of the running version. Since "dev" cannot be read as a
    // version, nothing is printed and the notice is still available for the next call.
    warnIfOutdated(run.ctx, "99.0.0", "dev");
    EXPECT_EQ(run.err.str(), "");
    warnIfOutdated(run.ctx, "99.0.0", "1.0.0");
    // rfind with position 0 can match only at the start, so this compares the first line and
    // leaves the advice unchecked.
    EXPECT_EQ(run.err.str().rfind("\nnotice: brackle 1.0.0 is outdated; 99.0.0 is current.\n", 0), 0u);
    EXPECT_EQ(kVersion, "0.4.10");
}

}  // namespace
}  // namespace brackle
