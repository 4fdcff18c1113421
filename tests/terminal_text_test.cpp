#include <gtest/gtest.h>

#include "core/terminal_text.h"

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
        // Bidirectional controls reorder what is shown: embeddings and overrides, isolates, marks.
        {"\xe2\x80\xae" "emca \xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\u202eemca \\u202a\\u202b\\u202c\\u202d", "\\u202eemca \\u202a\\u202b\\u202c\\u202d"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9 \xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
         "\\u2066\\u2067\\u2068\\u2069 \\u200e\\u200f\\u061c", "\\u2066\\u2067\\u2068\\u2069 \\u200e\\u200f\\u061c"},
        // Their neighbours are text: a zero-width space, U+2065, U+206A.
        {"\xe2\x80\x8b \xe2\x81\xa5 \xe2\x81\xaa", "\xe2\x80\x8b \xe2\x81\xa5 \xe2\x81\xaa", "\xe2\x80\x8b \xe2\x81\xa5 \xe2\x81\xaa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminalSafe(c.in), c.keep) << quote(c.in);
        EXPECT_EQ(terminalSafe(c.in, LineBreaks::Escape), c.oneLine) << quote(c.in);
    }
}

TEST(HasTerminalControl, FindsWhatTerminalSafeWouldEscape) {
    struct Case {
        std::string in;
        bool control;
    };
    const Case cases[] = {
        {"deploy-prod caf\xc3\xa9 \xc2\xa0", false},
        {"a\tb", true},
        {"a\nb", true},
        {"\x7f", true},
        {"dep\xc2\x9b" "2J", true},
        {"\xe2\x80\xae" "emca", true},
        {"\xe2\x81\xa9", true},
        {"\xd8\x9c", true},
        {"bad\xff", true},
    };
    for (const auto& c : cases) EXPECT_EQ(hasTerminalControl(c.in), c.control) << quote(c.in);
    // Long plain text is read eight bytes a step: every byte at or next to the edges of printable
    // ASCII, at every place in a 19-byte text, is found as the byte-at-a-time reading finds it.
    for (int value : {0x00, 0x1f, 0x20, 0x21, 0x7d, 0x7e, 0x7f, 0x80, 0xc2, 0xff}) {
        for (std::size_t at = 0; at < 19; ++at) {
            std::string text(19, 'a');
            text[at] = static_cast<char>(value);
            const bool control = value < 0x20 || value >= 0x7f;
            EXPECT_EQ(hasTerminalControl(text), control) << value << " at " << at;
        }
    }
}

TEST(ServerTextLine, CutsBeforeEscapingAndKeepsOneLine) {
    // The cut counts the server's own bytes, before escaping, so it never splits an escape.
    EXPECT_EQ(serverTextLine("a\nb\x1b[2J", 4), "a\\nb\\x1b\xe2\x80\xa6");
    EXPECT_EQ(serverTextLine(std::string(300, 'x')), std::string(300, 'x'));
    EXPECT_EQ(serverTextLine(std::string(301, 'x')), std::string(300, 'x') + "\xe2\x80\xa6");
}

}  // namespace
}  // namespace brackle
