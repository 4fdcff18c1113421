#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brackle::json
