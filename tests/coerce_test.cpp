/*
 * Runs tables of raw flag text through coerce, which yields the JSON value that the tool's schema
 * asks for or throws an Error. typed and arrayOf build tools with one property, outcome folds the
 * value or the refusal into one JSON value so that a row can expect either, and refusal spells the
 * first line of the message. The last tests call the helpers for damaged JSON directly:
 * jsonFlagError, quotesStripped and unescapeShellQuotes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/error.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "flags/coerce.h"

namespace brackle {
namespace {

using nlohmann::json;

Tool withProperty(const std::string& name, PropSchema prop) {
    return Tool{"t", "", ToolSchema{"object", std::map<std::string, PropSchema>{{name, std::move(prop)}}, {}}};
}

Tool typed(const std::string& type) { return withProperty("value", PropSchema{type, nullptr, "", ""}); }

// nullopt leaves prop.items null, so that coerce meets an array whose element type is not stated
// at all; that differs from naming a type it does not know, such as "Number".
Tool arrayOf(std::optional<std::string> itemType) {
    PropSchema prop{"array", nullptr, "", ""};
    if (itemType) prop.items = std::make_shared<PropSchema>(PropSchema{*itemType, nullptr, "", ""});
    return withProperty("value", prop);
}

// The value, or the refusal's message as a JSON string prefixed with "error: ".
json outcome(const Tool& t, std::string_view raw) {
    // Only Error counts as a refusal; another exception type escapes and fails the test. A text
    // value that itself began with "error: " would look like a refusal, so no row uses one.
    try {
        return coerce(t, "value", raw);
    } catch (const Error& e) {
        return "error: " + e.message();
    }
}

// quotedRaw goes in as it stands, so callers pass it through quote first or write the quotation
// marks themselves.
std::string refusal(std::string_view expects, std::string_view quotedRaw) {
    return "error: --value expects " + std::string(expects) + ", got " + std::string(quotedRaw);
}

TEST(Coerce, Integers) {
    const Tool t = typed("integer");
    // The last two rows are the ends of the 64-bit range. The refused list below holds the numbers
    // one step beyond them, which must be refused rather than wrapped or clamped.
    const std::pair<std::string, std::int64_t> accepted[] = {
        {"7", 7}, {"+7", 7}, {"007", 7}, {"-12", -12}, {"0", 0}, {"-0", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [raw, want] : accepted) {
        const json value = outcome(t, raw);
        // Checked apart from the value because nlohmann's == finds 7 and 7.0 equal, so a double
        // would slip through the next line.
        EXPECT_TRUE(value.is_number_integer()) << raw << " gave " << value.dump();
        EXPECT_EQ(value, want) << raw;
    }
    for (std::string raw : {"3.0", "1e3", "1_000", " 7", "7 ", "", "+", "-", "+-5", "--5", "0x10", "seven",
                            "9223372036854775808", "-9223372036854775809", "\xef\xbc\x97"}) {
        EXPECT_EQ(outcome(t, raw), refusal("an integer", quote(raw))) << raw;
    }
    // Written out in full once: the loop above builds its expectation with refusal and quote, and
    // a mistake in either could hide there.
    EXPECT_EQ(outcome(t, " 7"), json("error: --value expects an integer, got \" 7\""));
}

TEST(Coerce, Numbers) {
    const Tool t = typed("number");
    // Too small and too large are treated differently: 1e-400 underflows to an accepted 0, while
    // 1e400 in the refused list has no finite double. The last row is the largest finite double,
    // and 1.8e308 below lies just past it.
    const std::pair<std::string, double> accepted[] = {
        {"3", 3}, {"-2.5", -2.5}, {"6.02e23", 6.02e23}, {"+1.5", 1.5}, {".5", 0.5}, {"1.", 1},
        {"1E-3", 0.001}, {"1e-400", 0}, {"1.7976931348623157e308", 1.7976931348623157e308},
    };
    for (const auto& [raw, want] : accepted) {
        const json value = outcome(t, raw);
        EXPECT_TRUE(value.is_number_float()) << raw << " gave " << value.dump();
        EXPECT_EQ(value, want) << raw;
    }
    // -0.0 == 0.0 holds, so only the sign bit shows that the underflow kept its sign.
    EXPECT_TRUE(std::signbit(outcome(t, "-1e-999").get<double>()));
    for (std::string raw : {"1e400", "-1e400", "1.8e308", "1 ", " 1", "0x10", "0x1p3", "inf", "-Inf", "nan", "NaN",
                            "Infinity", "1e", "1e+", "", ".", "-.", "1_000", "e5", "--1", "1,5", "1.2.3"}) {
        EXPECT_EQ(outcome(t, raw), refusal("a number", quote(raw))) << raw;
    }
    EXPECT_EQ(outcome(t, "1e400"), json("error: --value expects a number, got \"1e400\""));
}

TEST(Coerce, Booleans) {
    const Tool t = typed("boolean");
    for (std::string raw : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(outcome(t, raw), json(true)) << raw;
    for (std::string raw : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(outcome(t, raw), json(false)) << raw;
    // tRuE and fALSE show that the match is against a fixed set of spellings, not blind to case,
    // and "TRUE " that blanks are not trimmed.
    for (std::string raw : {"yes", "on", "tRuE", "TRUE ", "", "2", "fALSE"}) {
        EXPECT_EQ(outcome(t, raw), refusal("true or false", quote(raw))) << raw;
    }
    EXPECT_EQ(outcome(t, "TRUE "), json("error: --value expects true or false, got \"TRUE \""));
}

TEST(Coerce, EveryOtherTypeKeepsTheTextAsIs) {
    // Type names match exactly: "Number", " number" and "INTEGER" are unknown types, so "12" stays
    // text under them.
    for (std::string type : {"string", "", "Number", " number", "INTEGER", "date"}) {
        for (std::string raw : {"  spaced  ", "", "{\"a\":1}", "12"}) EXPECT_EQ(outcome(typed(type), raw), json(raw)) << type;
    }
    // A name the schema does not hold reads as text too.
    EXPECT_EQ(coerce(typed("integer"), "other", "x1"), json("x1"));
    // With no schema filled in, "007" stays text, where an integer property would give 7.
    EXPECT_EQ(coerce(Tool{}, "anything", "007"), json("007"));
}

TEST(Coerce, Objects) {
    const Tool t = typed("object");
    EXPECT_EQ(outcome(t, "null"), json(nullptr));
    EXPECT_EQ(outcome(t, " {} "), json::object());
    // The later of two equal keys wins. The next line has backslashes before its quotes, as a
    // shell can leave them, and still parses once they are taken off.
    EXPECT_EQ(outcome(t, R"({"a":1,"a":{"b":[true]}})"), json::parse(R"({"a":{"b":[true]}})"));
    EXPECT_EQ(outcome(t, R"({\"key\":\"value\"})"), json::parse(R"({"key":"value"})"));
    // Integers stay integers, exactly; fractions stay doubles.
    const json numbers = outcome(t, R"({"big":9007199254740993,"neg":-5,"f":5.0})");
    EXPECT_TRUE(numbers["big"].is_number_integer());
    // The number is 2^53 + 1, which a double cannot hold; a detour through one would give
    // 9007199254740992.
    EXPECT_EQ(numbers["big"].get<std::uint64_t>(), 9007199254740993u);
    EXPECT_TRUE(numbers["neg"].is_number_integer());
    EXPECT_TRUE(numbers["f"].is_number_float());
    // Text that is not UTF-8 reads as every JSON reader of the program reads it: U+FFFD in its place.
    EXPECT_EQ(outcome(t, "{\"a\":\"\xff\\ud800\"}"), json::parse("{\"a\":\"\uFFFD\uFFFD\"}"));
    for (std::string raw : {"[]", R"("s")", "5", "true", "", "{} {}", "{\"a\":1", "nul", "{\"a\":1e400}"}) {
        const json value = outcome(t, raw);
        ASSERT_TRUE(value.is_string()) << raw;
        // rfind from position 0 tests for a prefix, because the message goes on with an example
        // and advice after its first line.
        EXPECT_EQ(value.get<std::string>().rfind(refusal("a JSON object", quote(raw)), 0), 0u) << raw;
    }
}

TEST(Coerce, Arrays) {
    struct Case {
        std::optional<std::string> items;
        std::string raw;
        json want;
    };
    // Text that parses as a JSON array is taken whole with its elements unchecked, so ["a"] passes
    // for integers. Other text becomes a single element when the item type is a known scalar: "5"
    // gives [5], and "[a,b]" gives one string. With object, unknown or unstated items there is no
    // such fallback.
    const Case cases[] = {
        {"string", "[1,\"a\"]", json::parse(R"([1,"a"])")},
        {"string", "null", nullptr},
        {"string", "[a,b]", json::array({"[a,b]"})},
        {"string", "[{type:x}]", json::array({"[{type:x}]"})},
        {"string", "", json::array({""})},
        {"string", R"([\"a\"])", json::array({"a"})},
        {"number", "5", json::array({5.0})},
        {"number", "1,2,3", refusal("numbers", "\"1,2,3\"")},
        {"integer", "5", json::array({5})},
        {"integer", R"(["a"])", json::array({"a"})},
        {"integer", "x", refusal("integers", "\"x\"")},
        {"boolean", "T", json::array({true})},
        {"boolean", "maybe", refusal("true or false", "\"maybe\"")},
        {"Number", "5", refusal("a JSON array", "\"5\"")},
        {"object", "{}", refusal("a JSON array", "\"{}\"")},
        {std::nullopt, "x", refusal("a JSON array", "\"x\"")},
        {std::nullopt, " [ ] ", json::array()},
    };
    for (const auto& c : cases) {
        json value = outcome(arrayOf(c.items), c.raw);
        if (value.is_string() && c.want.is_string()) {
            // A JSON-flag diagnostic runs on over several lines; its first line is enough here.
            value = value.get<std::string>().substr(0, value.get<std::string>().find('\n'));
        }
        EXPECT_EQ(value, c.want) << c.items.value_or("(none)") << " " << c.raw;
    }
    // A whole value of 5 is held as an integer, not turned into 5.0.
    EXPECT_TRUE(outcome(arrayOf(std::nullopt), "[5]")[0].is_number_integer());
}

TEST(JsonFlagError, ShowsTheExampleAndThePowerShellParagraphOnlyWhenQuotesAreGone) {
    const std::string stripped = "--checks expects a JSON array, got \"[{type:contains_text}]\"\n"
                                 "  the JSON's quotes are gone \xe2\x80\x94 your shell removed them, not this CLI.\n"
                                 "  PowerShell re-quotes arguments to native commands and through 7.2 drops the\n"
                                 "  inner double quotes (7.3+ with $PSNativeCommandArgumentPassing='Standard' does not).\n"
                                 "  example: --checks '[{\"type\":\"contains_text\",\"text\":\"Welcome\"}]'\n"
                                 "  or read it from a file, which no shell rewrites:\n"
                                 "    --checks-file value.json\n"
                                 "    --checks-file -            (reads the JSON from stdin)\n"
                                 "  either flag repeats to append.";
    EXPECT_EQ(jsonFlagError("checks", "[{type:contains_text}]", "array", kArrayExample).message(), stripped);
    // "{a}" has no colon, so quotesStripped is false and the PowerShell paragraph stays out; the
    // name also shows its underscore turned into a hyphen.
    const std::string plain = "--extra-settings expects a JSON object, got \"{a}\"\n"
                              "  example: --extra-settings '{\"key\":\"value\"}'\n"
                              "  or read it from a file, which no shell rewrites:\n"
                              "    --extra-settings-file value.json\n"
                              "    --extra-settings-file -            (reads the JSON from stdin)\n"
                              "  either flag repeats to append.";
    EXPECT_EQ(jsonFlagError("extra_settings", "{a}", "object", kObjectExample).message(), plain);
    // Through coerce: the raw text as received, however long, and the paragraph for {key:value}.
    const std::string longText = "{" + std::string(5000, 'x');
    EXPECT_EQ(outcome(typed("object"), longText).get<std::string>(),
              "error: " + jsonFlagError("value", longText, "object", kObjectExample).message());
    EXPECT_NE(outcome(typed("object"), "{key:value}").get<std::string>().find("quotes are gone"), std::string::npos);
}

TEST(QuotesStripped, NeedsABracketAColonAndNoQuote) {
    // Leading white space is skipped, U+3000 included. "{}" and "[1,2]" fail for want of a colon,
    // "a:{}" because it does not begin with a bracket, and a single quotation mark anywhere is
    // enough to say no.
    const std::pair<std::string, bool> cases[] = {
        {"{a:1}", true}, {" \t{a:1}\n", true}, {"[{a:1}]", true}, {"\xe3\x80\x80{a:1}", true},
        {"{}", false},   {"[1,2]", false},     {"{\"a\":1}", false}, {"{a:\"1}", false},
        {"a:{}", false}, {"", false},          {"   ", false},      {"(a:1)", false},
    };
    for (const auto& [raw, want] : cases) EXPECT_EQ(quotesStripped(raw), want) << raw;
}

TEST(UnescapeShellQuotes, ReplacesEachBackslashQuotePairLeftToRight) {
    // In the second row the scan passes the first backslash, then replaces the second together
    // with the quote, leaving one of each. nullopt means that no pair was found, so there is
    // nothing new to parse.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({\"key\":\"value\"})", R"({"key":"value"})"},
        {R"(\\")", R"(\")"},
        {R"(\\\")", R"(\\")"},
        {R"(a\b)", std::nullopt},
        {R"(plain "quotes")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [raw, want] : cases) EXPECT_EQ(unescapeShellQuotes(raw), want) << raw;
}

}  // namespace
}  // namespace brackle
