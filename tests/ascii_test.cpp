#include <gtest/gtest.h>

#include <string>

#include "core/ascii.h"

namespace brackle {
namespace {

TEST(Ascii, LowersAndComparesOnlyAsciiLetters) {
    // Bytes outside ASCII (here an "É" in UTF-8) are left alone, so they never match their lower case.
    EXPECT_EQ(asciiLowered("HTTPS://Ex-AMPLE.dev/\xc3\x89Z"), "https://ex-ample.dev/\xc3\x89z");
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"Content-Length", "content-length", true},
        {"X-Mervane-CLI-Latest", "x-mervane-cli-latest", true},
        {"\xc3\x89", "\xc3\xa9", false},
        {"[", "{", false},  // one apart from 'Z' and 'z' by the case bit, but not letters
        {"Accept", "Accept-Encoding", false},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(equalIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Ascii, FirstValueTakesTheFirstEntryOfAName) {
    const NamedValues entries = {{"state", "s-1"}, {"State", "upper"}, {"state", "forged"}, {"code", ""}};
    EXPECT_EQ(firstValue(entries, "state"), "s-1");
    EXPECT_EQ(firstValue(entries, "State"), "upper");
    EXPECT_EQ(firstValue(entries, "STATE", NameMatch::IgnoreAsciiCase), "s-1");
    EXPECT_EQ(firstValue(entries, "STATE"), "");
    EXPECT_EQ(firstValue(entries, "code"), "");
    EXPECT_EQ(firstValue(entries, "missing"), "");
}

}  // namespace
}  // namespace brackle
