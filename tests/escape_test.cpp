#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "json/escape.h"

namespace brackle::json {
namespace {

// The parts joined between quotes.
std::string quoted(std::initializer_list<std::string_view> parts) {
    std::string out = "\"";
    for (std::string_view part : parts) out.append(part);
    out += '"';
    return out;
}

std::string literal(std::string_view text, Escaping escaping) {
    std::string out;
    appendString(out, text, escaping);
    return out;
}

TEST(Escape, WritesEachCharacterByTheEscapingAsked) {
    struct Case {
        std::string text;
        std::string plain;
        std::string htmlSafe;
    };
    const std::vector<Case> cases = {
        {"", R"("")", R"("")"},
        {"plain text", R"("plain text")", R"("plain text")"},
        {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\"", "\"\\u0000\\u0001\\u001f\x7f\""},
        {"<a>&b", R"("<a>&b")", R"("\u003ca\u003e\u0026b")"},
        {"\u2028\u2029", "\"\u2028\u2029\"", R"("\u2028\u2029")"},
        {"h\u00e9\u4e16\U0001F600", "\"h\u00e9\u4e16\U0001F600\"", "\"h\u00e9\u4e16\U0001F600\""},
        // Each byte that does not begin valid UTF-8 stands for U+FFFD.
        {"a\xffz", "\"a\uFFFDz\"", R"("a\ufffdz")"},
        {"\xe2\x82", "\"\uFFFD\uFFFD\"", R"("\ufffd\ufffd")"},
        {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\"", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(literal(c.text, Escaping::Plain), c.plain) << c.text;
        EXPECT_EQ(literal(c.text, Escaping::HtmlSafe), c.htmlSafe) << c.text;
    }
}

// The eight-bytes-at-a-time path must see a special byte wherever in a word it falls.
TEST(Escape, FindsSpecialBytesAtEveryOffset) {
    const std::vector<std::pair<char, std::string>> specials = {
        {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x1f', "\\u001f"}, {'<', "\\u003c"}, {'&', "\\u0026"}};
    for (const auto& [special, escaped] : specials) {
        for (std::size_t at = 0; at < 24; ++at) {
            std::string text(24, 'x');
            text[at] = special;
            const std::string expected = quoted({std::string(at, 'x'), escaped, std::string(23 - at, 'x')});
            EXPECT_EQ(literal(text, Escaping::HtmlSafe), expected) << at;
            if (special != '<' && special != '&') {
                EXPECT_EQ(literal(text, Escaping::Plain), expected) << at;
            }
        }
        std::string text(17, 'y');
        text[11] = '\xc3';  // a lone lead byte inside a word
        EXPECT_EQ(literal(text, Escaping::Plain), quoted({std::string(11, 'y'), "\uFFFD", std::string(5, 'y')}));
    }
}

TEST(Escape, AppendsAfterWhatTheBufferHolds) {
    std::string out = "[";
    appendString(out, "a", Escaping::Plain);
    out += ',';
    appendString(out, "<", Escaping::HtmlSafe);
    EXPECT_EQ(out, R"(["a","\u003c")");
}

}  // namespace
}  // namespace brackle::json
