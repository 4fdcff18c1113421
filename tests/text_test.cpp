/*
 * Checks the helpers that trim, split, cut and pad UTF-8 text, and the error wrapper that keeps
 * its cause. The cases turn on the unit each helper works in: trimming and splitting go by Unicode
 * white space, cutting counts bytes and padding counts characters.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/text.h"

namespace brackle {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trimSpace("  a b \t\n"), "a b");
    EXPECT_EQ(trimSpace("\xe3\x80\x80x\xc2\xa0\xe2\x80\xa8"), "x");  // U+3000, U+00A0, U+2028
    EXPECT_EQ(trimSpace("\xc2\x85" "x\r"), "x");                     // U+0085 and a carriage return
    EXPECT_EQ(trimSpace(" \v\f "), "");
    EXPECT_EQ(trimSpace("\xe2\x80\x8bx"), "\xe2\x80\x8bx");          // zero-width space is not white space
    EXPECT_EQ(trimSpace("x\xff "), "x\xff");
}

TEST(SplitFields, SplitsAtRunsOfWhiteSpace) {
    // The literal is broken after \x83 because the f of four would otherwise be read as a further
    // hex digit of the escape.
    auto words = splitFields("  one\ttwo\n\nthree\xe2\x80\x83" "four ");
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], "one");
    EXPECT_EQ(words[3], "four");
    EXPECT_TRUE(splitFields(" \n ").empty());
}

TEST(CutBytes, AppendsEllipsisOnlyWhenLonger) {
    EXPECT_EQ(cutBytes("abc", 3), "abc");
    EXPECT_EQ(cutBytes("abcd", 3), "abc\xe2\x80\xa6");
    // Three bytes are the first character and half of the second; the ellipsis comes on top, so
    // the result is six bytes long.
    EXPECT_EQ(cutBytes("\xc3\xa9\xc3\xa9", 3), "\xc3\xa9\xc3\xe2\x80\xa6");  // counts bytes, may split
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
