/*
 * Checks the JSON re-indenter, which lays text out again without changing its tokens, and the
 * function that measures how deeply brackets nest. The layout cases use the overload that returns
 * a string; the last test feeds the stream overload into a counting buffer to see how the output
 * arrives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "json/reindent.h"

namespace brackle::json {
namespace {

TEST(Reindent, LaysOutTwoBlanksPerLevelAndCopiesTokens) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"[1,[2,3],{}]", "[\n  1,\n  [\n    2,\n    3\n  ],\n  {}\n]"},
        {"{ }", "{}"},
        {" [ \n ] ", "[]"},
        {R"({"a":{"b":[]},"c":"x"})", "{\n  \"a\": {\n    \"b\": []\n  },\n  \"c\": \"x\"\n}"},
        // Strings and numbers are copied as written: escapes, brackets and number forms stay.
        {R"({"s":"a\"]{,: \u00e9\/","n":[1.50,-0E+2,1e400]})",
         "{\n  \"s\": \"a\\\"]{,: \\u00e9\\/\",\n  \"n\": [\n    1.50,\n    -0E+2,\n    1e400\n  ]\n}"},
        {"\"\\\\\"", "\"\\\\\""},
        {" 42 ", "42"},
        {"null", "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reindent(c.in), c.out) << c.in;
    }
}

TEST(NestingDepth, CountsBracketsOutsideStrings) {
    // In the third case the brackets open as object, array, object, array, which makes 4. In the
    // fourth those inside the strings are skipped, which leaves array, object, array: 3.
    const std::pair<std::string, std::size_t> cases[] = {
        {"1", 0}, {"[]", 1}, {R"({"a":[{"b":[]}],"c":{}})", 4}, {R"(["[[[\"[[", {"k]]":[1]}])", 3},
        {std::string(500, '[') + std::string(500, ']'), 500},
    };
    for (const auto& [text, depth] : cases) EXPECT_EQ(nestingDepth(text), depth) << text;
}

// Records the size of every piece written to it.
struct PieceCounter : std::streambuf {
    std::size_t total = 0;
    std::size_t largest = 0;
    std::streamsize xsputn(const char*, std::streamsize count) override {
        total += static_cast<std::size_t>(count);
        largest = std::max(largest, static_cast<std::size_t>(count));
        return count;
    }
    // Single characters count as pieces of one byte. The null pointer is harmless because xsputn
    // looks only at the count.
    int overflow(int c) override { return xsputn(nullptr, 1) == 1 ? c : traits_type::eof(); }
};

TEST(Reindent, WritesALargeOutputInPiecesAsItIsMade) {
    // 100 levels of 200 elements each: some 2 MB of output from 40 KB of text.
    std::string level;
    for (int i = 0; i < 200; ++i) level += "0,";
    std::string text;
    // Each level leaves its array open after a trailing comma, so the next level, or the final 0,
    // becomes its 201st element.
    for (int i = 0; i < 100; ++i) text += "[" + level;
    text += "0" + std::string(100, ']');
    PieceCounter counter;
    std::ostream out(&counter);
    reindent(out, text);
    EXPECT_EQ(counter.total, reindent(text).size());
    EXPECT_GT(counter.total, 1000000u);
    // A writer that built the whole text first would hand over one piece of about 2 MB and fail
    // here.
    EXPECT_LE(counter.largest, 128u * 1024);
}

}  // namespace
}  // namespace brackle::json
