#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/document.h"
#include "json/in_place.h"
#include "json/utf8.h"

namespace brackle::json {
namespace {

// Both readers, the in-place one and the tree one, decode strings by the same policy.
TEST(Utf8Policy, EveryReaderDecodesTheSame) {
    struct Case {
        std::string token;
        std::string text;
    };
    const std::vector<Case> cases = {
        {R"("plain")", "plain"},
        {"\"a\xffz\"", "a\uFFFDz"},
        {"\"\xe2\x82\"", "\uFFFD\uFFFD"},
        {R"("\ud83d\ude00")", "\U0001F600"},
        {R"("\ud83d")", "\uFFFD"},
        {R"("\ude00x")", "\uFFFDx"},
        {R"("\ud83d\u0041")", "\uFFFDA"},
        {R"("\\ud83d")", "\\ud83d"},  // an escaped backslash, not an escape
        {"\"\\ud800\xff\\n\"", "\uFFFD\uFFFD\n"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(isValid(c.token)) << c.token;
        EXPECT_EQ(decodeString(c.token), c.text) << c.token;
        Value tree = parseWhole("{\"k\":" + c.token + "}");
        ASSERT_EQ(tree.members.size(), 1u);
        EXPECT_EQ(tree.members[0].value.text, c.text) << c.token;
    }
}

TEST(Utf8Policy, LeavesConformingTextAlone) {
    EXPECT_FALSE(withPolicyApplied(R"({"a":"\u00e9\ud83d\ude00","b":[1,2]})"));
    EXPECT_FALSE(withPolicyApplied("{\"a\":\"\u00e9\"}"));
    // Only the strings are touched; what lies outside is the reader's to refuse.
    EXPECT_EQ(withPolicyApplied("{\"a\xff\":\"\\udc00\"}\xff").value(), "{\"a\uFFFD\":\"\\ufffd\"}\xff");
}

TEST(Utf8Policy, AppendsValidUtf8) {
    std::string out;
    appendValidUtf8(out, "ok\u00e9");
    appendValidUtf8(out, "\xc3(");
    EXPECT_EQ(out, "ok\u00e9\uFFFD(");
}

}  // namespace
}  // namespace brackle::json
