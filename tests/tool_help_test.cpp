/*
 * Checks the word wrapper and the help page printed for a tool. The tests build Tool values by
 * hand, print them into a string and compare whole pages, so order, padding and blank lines all
 * count. Two units are in play: wrapping counts bytes, while the flag column is padded by
 * characters.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/tool_help.h"

namespace brackle {
namespace {

std::string pageOf(const Tool& t) {
    std::ostringstream out;
    printToolHelp(out, t);
    return out.str();
}

PropSchema prop(std::string type, std::string description = "") {
    return PropSchema{std::move(type), nullptr, std::move(description), ""};
}

TEST(Wrap, FillsLinesUpToTheWidthInBytes) {
    const std::string forty(40, 'a');
    const std::string hundred(100, 'b');
    // 38 + 1 + 39 = 78 bytes, so the text just fills a line of 78 and even a one-letter word must
    // go to the next.
    const std::string seventyEight = std::string(38, 'c') + " " + std::string(39, 'd');
    struct Case {
        std::string text;
        std::size_t width;
        std::string want;
    };
    // Any run of white space, paragraph breaks included, counts as one gap between words, and a
    // line break takes the place of the blank. With width 7, "aaa bbb" fits exactly and ccc moves
    // down; with width 6 the same two words need two lines.
    const Case cases[] = {
        {"", 78, ""},
        {" \n\t ", 78, ""},
        {"short text stays as it is", 78, "short text stays as it is"},
        {seventyEight, 78, seventyEight},                               // exactly the width
        {seventyEight + " e", 78, seventyEight + "\ne"},
        {forty + " " + forty, 78, forty + "\n" + forty},                // 40 + 1 + 40 > 78
        {hundred, 78, hundred},                                         // a long word is not broken
        {"x " + hundred + " y", 78, "x\n" + hundred + "\ny"},
        {"  lead and   trail  \n\npara two\r\nend ", 78, "lead and trail para two end"},
        {"a\xe3\x80\x80" "b\xc2\xa0" "c", 78, "a b c"},                // Unicode white space splits
        {"\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9", 9, "\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9"},  // 9 bytes, 5 characters
        {"aaa bbb ccc", 7, "aaa bbb\nccc"},
        {"aaa bbb", 6, "aaa\nbbb"},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap(c.text, c.width), c.want) << c.text << " / " << c.width;
    // Lengths count bytes: two-byte characters fill the line sooner.
    EXPECT_EQ(wrap("\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9", 8), "\xc3\xa9\xc3\xa9\n\xc3\xa9\xc3\xa9");
}

TEST(ToolHelp, ListsFlagsByNameWithTypesRequiredMarksAndTheJsonNote) {
    Tool t;
    t.name = "browser_check";
    t.description = "Loads a page of a deployed Zarn in a headless browser and runs the given checks against it, "
                    "reporting each result.\n\nSecond paragraph.";
    // The map sorts by property name, which is the order of the flags on the page whatever the
    // order here. A type that is empty or only white space is shown as string.
    t.inputSchema.properties = std::map<std::string, PropSchema>{
        {"zarn_id", prop("string", "The Zarn.")},
        {"checks", prop("array", "What to check.")},
        {"url", prop("", "Page to load.")},
        {"count", prop(" \t", "")},
        {"ratio", prop("Number", "multi\nline")},
        {"options", prop("object", "Extra settings.")},
        {"a_really_long_property_name_x", prop("integer", "Runs on.")},
        {"checks_file", prop("string", "Shadows nothing on the page.")},
    };
    // A required name without a property leaves no trace on the page.
    t.inputSchema.required = std::vector<std::string>{"zarn_id", "url", "count", "not_a_property"};
    // The first description line ends at 72 bytes because " checks" would make it 79. Flags are
    // padded to 32 characters plus one blank; the 41 characters of the first flag run past that
    // and keep only the blank. Property descriptions are not wrapped, so the newline under --ratio
    // stays. Only array and object properties enter the JSON note.
    const std::string want =
        "browser-check\n"
        "\n"
        "Loads a page of a deployed Zarn in a headless browser and runs the given\n"
        "checks against it, reporting each result. Second paragraph.\n"
        "\n"
        "flags:\n"
        "  --a-really-long-property-name-x <integer> Runs on.\n"
        "  --checks <array>                 What to check.\n"
        "  --checks-file <string>           Shadows nothing on the page.\n"
        "  --count <string>                   (required)\n"
        "  --options <object>               Extra settings.\n"
        "  --ratio <Number>                 multi\nline\n"
        "  --url <string>                   Page to load.  (required)\n"
        "  --zarn-id <string>               The Zarn.  (required)\n"
        "\n"
        "JSON flags also read from a file (or - for stdin), which avoids shell quoting\n"
        "entirely \xe2\x80\x94 the reliable form under PowerShell:\n"
        "  --checks-file  --options-file\n";
    EXPECT_EQ(pageOf(t), want);
}

// Padding by bytes would add 16 blanks instead of 17 and pull the description one column to the
// left.
TEST(ToolHelp, PadsTheFlagColumnByCharacters) {
    Tool t{"t", "d", ToolSchema{"object", std::map<std::string, PropSchema>{{"caf\xc3\xa9", prop("string", "x")}}, {}}};
    // "--café <string>" is 15 characters but 16 bytes; it is padded to 32 characters.
    EXPECT_EQ(pageOf(t), "t\n\nd\n\nflags:\n  --caf\xc3\xa9 <string>" + std::string(17, ' ') + " x\n");
}

TEST(ToolHelp, ServerTextCannotDriveTheTerminal) {
    // The sequence ESC ] 0 ; text BEL sets the window title in many terminals.
    const std::string esc = "\x1b]0;owned\x07";
    // The bytes C2 9B are U+009B, a single control character that can start a terminal command
    // just as ESC [ does. The literal is split there because the 2 would be read as part of the
    // hex escape.
    Tool t{"t" + esc + "\nx", "Title" + esc + "\xc2\x9b" "2J\nnext line",
           ToolSchema{"object",
                      std::map<std::string, PropSchema>{{"p" + esc, prop("object" + esc, "what" + esc + "\nmore")}},
                      {}}};
    // The page shows the escapes as readable text. A newline is treated by place: spelled out in
    // the tool name, folded to a blank in the wrapped description and kept in a property's
    // description. With the sequence attached, the type is no longer object, so the JSON note is
    // absent.
    const std::string shown = "\\x1b]0;owned\\x07";
    EXPECT_EQ(pageOf(t), "t" + shown + "\\nx\n\nTitle" + shown + "\\u009b2J next line\n\nflags:\n"
                         "  --p" + shown + " <object" + shown + "> what" + shown + "\nmore\n");
}

TEST(ToolHelp, PagesWithoutFlagsOrWithoutJsonFlags) {
    struct Case {
        const char* name;
        Tool t;
        std::string want;
    };
    // An empty description still leaves its blank lines. The type ARRAY in capitals does not count
    // as a JSON type, and its 12-character flag gets 20 blanks to reach 32.
    const Case cases[] = {
        {"no properties at all", Tool{"list_zarns", "", ToolSchema{}}, "list-zarns\n\n\n\ntakes no flags\n"},
        {"an empty map, required names ignored",
         Tool{"ping", "Checks.", ToolSchema{"object", std::map<std::string, PropSchema>{}, std::vector<std::string>{"x"}}},
         "ping\n\nChecks.\n\ntakes no flags\n"},
        {"no JSON-typed property, no note",
         Tool{"get", "", ToolSchema{"object", std::map<std::string, PropSchema>{{"id", prop("ARRAY", "")}}, {}}},
         "get\n\n\n\nflags:\n  --id <ARRAY>" + std::string(20, ' ') + " \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(pageOf(c.t), c.want) << c.name;
}

}  // namespace
}  // namespace brackle
