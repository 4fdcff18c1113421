/*
 * Pins the exact text writeCompact produces for nlohmann values: number forms, string escapes, key
 * order and nesting. Results are compared as whole strings, so a changed digit, escape or space
 * fails. Numbers JSON cannot express must raise Error, and very deep nesting must be written
 * without using up the call stack.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/arguments_writer.h"

namespace brackle::json {
namespace {

using nlohmann::json;

TEST(ArgumentsWriter, WritesNumbersAsJsonCarriesThem) {
    struct Case {
        json value;
        std::string text;
    };
    // Whole doubles lose their fraction, so 5.0 becomes 5. 9007199254740992 stays in plain digits,
    // while 6.02e23 takes an exponent. The two integer limits must go through as integers, as a
    // double cannot hold 18446744073709551615 exactly.
    const std::vector<Case> cases = {
        {5.0, "5"},
        {-2.0, "-2"},
        {0.5, "0.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {6.02e23, "6.02e+23"},
        {9007199254740992.0, "9007199254740992"},
        {1e-7, "1e-07"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {json::array({1, 2.5, true, nullptr}), "[1,2.5,true,null]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writeCompact(c.value), c.text) << c.value.dump();
    }
    // Every double reads back as itself.
    for (double value : {0.1 + 0.2, 1.0 / 3.0, 123456789.125, 5e-324, 1.7976931348623157e308}) {
        EXPECT_EQ(std::strtod(writeCompact(value).c_str(), nullptr), value);
    }
}

TEST(ArgumentsWriter, RefusesNumbersJsonCannotCarry) {
    for (double value : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        json arguments = {{"n", value}};
        EXPECT_THROW(writeCompact(arguments), Error);
    }
    try {
        writeCompact(json(std::numeric_limits<double>::infinity()));
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "cannot send the number +Inf \u2014 JSON has no infinities or NaN");
    }
}

TEST(ArgumentsWriter, WritesTextSortedKeysAndReplacesInvalidUtf8) {
    json value = {{"b", "q\"\\/\b\f\n\r\t\x01\x1f\x7f"}, {"a", "caf\xC3\xA9 <&>"}, {"", "\xFF" "x"}};
    EXPECT_EQ(writeCompact(value),
              R"({"":"�x","a":"café <&>","b":"q\"\\/\b\f\n\r\t\u0001\u001f)" "\x7f" R"("})");
    EXPECT_EQ(writeCompact(json::object()), "{}");
    EXPECT_EQ(writeCompact(json::array()), "[]");
}

TEST(ArgumentsWriter, WritesDeeplyNestedValuesWithoutRecursion) {
    json value = json::array();
    for (int i = 0; i < 100000; ++i) value = json::array({std::move(value)});
    std::string text = writeCompact(value);
    // 100000 wraps around one empty array give 100001 bracket pairs, 200002 characters.
    EXPECT_EQ(text.size(), 2u * 100001u);
    // nlohmann's own destructor recurses; take the value apart from the inside out.
    while (!value.empty()) {
        // Moving the child out first leaves a null behind, so the assignment below destroys a
        // one-element shell and not the rest of the chain.
        json inner = std::move(value[0]);
        value = std::move(inner);
    }
}

}  // namespace
}  // namespace brackle::json
