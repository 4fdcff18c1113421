/*
 * Holds the in-place JSON functions to literal texts with known results. One test asks two
 * validators for the same verdict on a table of texts. The next splits objects and arrays into raw
 * pieces and checks that the list gathered during validation agrees with the separate splitter.
 * The others decode string tokens, compare them with plain text and trim white space. The tests
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/in_place.h"

namespace brackle::json {
namespace {

// For example, nested(2) is "[[]]"; the depths 10000 and 10001 in the table below pin the limit
// from both sides.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(InPlace, ValidityFollowsTheGrammarAndTheUtf8Policy) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {" \t\r\n{\"a\":[1,-0.5e+3,true,false,null,\"x\"]} \n", true},
        {"\"caf\xC3\xA9\"", true},
        // Accepted by the policy for text that is not UTF-8, although a strict parser refuses them.
        {"\"\xFF\xFE\"", true},
        {"[\"\\ud800\",\"\\udc00x\"]", true},
        {"123456789012345678901234567890", true},
        {"1e400", true},
        {nested(10000), true},
        // Refused.
        {nested(10001), false},
        {"", false},
        {"   ", false},
        {"{} x", false},
        {"1 2", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"{\"a\"}", false},
        {"{a:1}", false},
        {"01", false},
        {"1.", false},
        {"-", false},
        {".5", false},
        {"\"a\x01\"", false},
        {"\"\\x\"", false},
        {"\"\\u12\"", false},
        {"\"open", false},
        {"nul", false},
        {"\xEF\xBB\xBF{}", false},
        {"[\xFF]", false},
    };
    for (const auto& c : cases) {
        // The message is cut to 40 bytes because the nested cases are 20,000 bytes and longer.
        EXPECT_EQ(isValid(c.text), c.valid) << c.text.substr(0, 40);
        EXPECT_EQ(validated(c.text).has_value(), c.valid) << c.text.substr(0, 40);
    }
}

TEST(InPlace, MembersAndElementsKeepTheirExactBytes) {
    // The first value holds a brace, a bracket, an escaped quote and a comma inside a string, so a
    // splitter that ignored quoting would end the member too early. The key "a" occurs twice and
    // both members are kept, which makes four.
    std::string object = R"({ "a" : { "x" : "}]\"," } , "b":[ 1 , 2 ],"a":null,"c\u0041":-1.50e3 })";
    auto members = objectMembers(object);
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].key, "\"a\"");
    EXPECT_EQ(members[0].value, R"({ "x" : "}]\"," })");
    EXPECT_EQ(members[1].value, "[ 1 , 2 ]");
    EXPECT_EQ(members[2].value, "null");
    EXPECT_TRUE(stringEquals(members[3].key, "cA"));
    EXPECT_EQ(members[3].value, "-1.50e3");
    EXPECT_TRUE(objectMembers("{ }").empty());

    // The first string ends in an escaped backslash, so the quote after it closes the token; in
    // the last string the escaped quote is content.
    auto elements = arrayElements(R"([ "\\" , {"a":[]} ,true,"\"]"])");
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements[0], R"("\\")");
    EXPECT_EQ(elements[1], R"({"a":[]})");
    EXPECT_EQ(elements[2], "true");
    EXPECT_EQ(elements[3], R"("\"]")");
    EXPECT_TRUE(arrayElements("[\n]").empty());

    // The validating pass finds the same top-level members, and only those.
    for (std::string text : {object, std::string(R"( {"a":{},"b":[{"c":1}],"d":"x"} )"), std::string("{}")}) {
        const auto found = validated(text);
        ASSERT_TRUE(found.has_value()) << text;
        const auto expected = objectMembers(found->value);
        ASSERT_EQ(found->topMembers.size(), expected.size()) << text;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(found->topMembers[i].key, expected[i].key) << text;
            EXPECT_EQ(found->topMembers[i].value, expected[i].value) << text;
        }
    }
    EXPECT_TRUE(validated(R"([{"a":1}])")->topMembers.empty());

    EXPECT_EQ(kindOf("null"), RawKind::Null);
    EXPECT_EQ(kindOf("false"), RawKind::Boolean);
    EXPECT_EQ(kindOf("-1"), RawKind::Number);
    EXPECT_EQ(kindOf("\"\""), RawKind::String);
    EXPECT_EQ(kindOf("[]"), RawKind::Array);
    EXPECT_EQ(kindOf("{}"), RawKind::Object);
}

TEST(InPlace, DecodesStringsAndReplacesWhatIsNotText) {
    struct Case {
        std::string token;
        std::string text;
    };
    // A surrogate pair becomes one four-byte character, while a surrogate without its partner
    // becomes U+FFFD, the bytes EF BF BD. The cut sequence E2 82 gives two replacements, one for
    // each stray byte.
    const std::vector<Case> cases = {
        {R"("plain")", "plain"},
        {R"("q\"b\\s\/\b\f\n\r\t")", "q\"b\\s/\b\f\n\r\t"},
        {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud83dx")", "\xEF\xBF\xBDx"},
        {R"("\ude00")", "\xEF\xBF\xBD"},
        {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},
        {"\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},
        {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeString(c.token), c.text) << c.token;
    }
    EXPECT_TRUE(stringEquals(R"("res\u0075lt")", "result"));
    EXPECT_FALSE(stringEquals(R"("Result")", "result"));
}

TEST(InPlace, TrimsOnlyJsonWhiteSpace) {
    EXPECT_EQ(trimJsonSpace(" \t\r\n[1]\n "), "[1]");
    // C2 A0 is the no-break space, which JSON does not count as white space, so it stays.
    EXPECT_EQ(trimJsonSpace("\xC2\xA0[1]"), "\xC2\xA0[1]");
}

}  // namespace
}  // namespace brackle::json
