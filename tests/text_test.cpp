#include <gtest/gtest.h>

#include "core/error.h"
#include "core/text.h"

namespace brackle {
namespace {

TEST(Quote, EscapesLikeAGoStringLiteral) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\" \\ now", "\"say \\\"hi\\\" \\\\ now\""},
        {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
        {std::string("\x01\x7f\a\b\f\v", 6), "\"\\x01\\x7f\\a\\b\\f\\v\""},
        {std::string("nul\0", 4), "\"nul\\x00\""},
        {"caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac", "\"caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac\""},
        {"nbsp\xc2\xa0", "\"nbsp\\u00a0\""},              // a space other than U+0020 is not printable
        {"zw\xe2\x80\x8b", "\"zw\\u200b\""},                 // format character
        {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},             // tag character beyond the BMP
        {"bad\xff\xfe", "\"bad\\xff\\xfe\""},                // bytes that are not UTF-8
        {"cut\xe2\x80", "\"cut\\xe2\\x80\""},                // a truncated sequence
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},        // emoji are symbols: printable
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(TerminalSafe, ShowsControlsAsEscapesAndLeavesTextAlone) {
    struct Case {
        std::string in, keep, oneLine;
    };
    const Case cases[] = {
        {"plain text, caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5", "plain text, caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5",
         "plain text, caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5"},
        {"a\tb\nc", "a\tb\nc", "a\tb\\nc"},
        {"\x1b]0;title\x07\x1b[2J\r\x7f", "\\x1b]0;title\\x07\\x1b[2J\\x0d\\x7f", "\\x1b]0;title\\x07\\x1b[2J\\x0d\\x7f"},
        {std::string("nul\0", 4), "nul\\x00", "nul\\x00"},
        {"\xc2\x9b" "31m \xc2\x85 \xc2\xa0", "\\u009b31m \\u0085 \xc2\xa0", "\\u009b31m \\u0085 \xc2\xa0"},  // C1; U+00A0 is text
        {"raw \x9b and \xff, cut \xe2\x80", "raw \\x9b and \\xff, cut \\xe2\\x80", "raw \\x9b and \\xff, cut \\xe2\\x80"},
        {"back\\slash \\x1b", "back\\slash \\x1b", "back\\slash \\x1b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminalSafe(c.in), c.keep) << quote(c.in);
        EXPECT_EQ(terminalSafe(c.in, LineBreaks::Escape), c.oneLine) << quote(c.in);
    }
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trimSpace("  a b \t\n"), "a b");
    EXPECT_EQ(trimSpace("\xe3\x80\x80x\xc2\xa0\xe2\x80\xa8"), "x");  // U+3000, U+00A0, U+2028
    EXPECT_EQ(trimSpace("\xc2\x85" "x\r"), "x");                     // U+0085 and a carriage return
    EXPECT_EQ(trimSpace(" \v\f "), "");
    EXPECT_EQ(trimSpace("\xe2\x80\x8bx"), "\xe2\x80\x8bx");          // zero-width space is not white space
    EXPECT_EQ(trimSpace("x\xff "), "x\xff");
}

TEST(SplitFields, SplitsAtRunsOfWhiteSpace) {
    auto words = splitFields("  one\ttwo\n\nthree\xe2\x80\x83" "four ");
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], "one");
    EXPECT_EQ(words[3], "four");
    EXPECT_TRUE(splitFields(" \n ").empty());
}

TEST(CutBytes, AppendsEllipsisOnlyWhenLonger) {
    EXPECT_EQ(cutBytes("abc", 3), "abc");
    EXPECT_EQ(cutBytes("abcd", 3), "abc\xe2\x80\xa6");
    EXPECT_EQ(cutBytes("\xc3\xa9\xc3\xa9", 3), "\xc3\xa9\xc3\xe2\x80\xa6");  // counts bytes, may split
}

TEST(ServerTextLine, CutsBeforeEscapingAndKeepsOneLine) {
    // The cut counts the server's own bytes, before escaping, so it never splits an escape.
    EXPECT_EQ(serverTextLine("a\nb\x1b[2J", 4), "a\\nb\\x1b\xe2\x80\xa6");
    EXPECT_EQ(serverTextLine(std::string(300, 'x')), std::string(300, 'x'));
    EXPECT_EQ(serverTextLine(std::string(301, 'x')), std::string(300, 'x') + "\xe2\x80\xa6");
}

TEST(PadRight, CountsCharactersNotBytes) {
    EXPECT_EQ(padRight("ab", 4), "ab  ");
    EXPECT_EQ(padRight("\xc3\xa9", 3), "\xc3\xa9  ");
    EXPECT_EQ(padRight("toolong", 3), "toolong");
}

TEST(ErrorType, WrapKeepsTheCause) {
    Error inner("connection refused");
    Error outer = wrapError("could not discover the authorization server: ", inner);
    EXPECT_EQ(outer.message(), "could not discover the authorization server: connection refused");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->message(), "connection refused");
    EXPECT_EQ(inner.cause(), nullptr);
}

}  // namespace
}  // namespace brackle
