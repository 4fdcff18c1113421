/*
 * Tests shell completion from the inside out: completeWords choosing candidates from a catalogue
 * in memory, the quoting and line-splitting helpers, the entry point that the shell scripts call,
 * and the scripts themselves inside real shells. kCache and kSession are the catalogue and login
 * that most tests share, and kHostileValues feeds both the quoting tests and hostileCache.
 * bashReads and powerShellReads undo the quoting, so a test can demand that a value comes back
 * unchanged. The process tests first write the cache and credentials into a temporary home folder,
 * because completion answers from such files and sends nothing.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "auth/credentials_store.h"
#include "catalog/catalog_cache.h"
#include "catalog/catalog_json.h"
#include "catalog/command_index.h"
#include "cli/completion.h"
#include "cli/completion_scripts.h"
#include "cli/dispatch.h"
#include "core/ascii.h"
#include "core/error.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/padded_bytes.h"
#include "support/fake_http.h"
#include "support/test_support.h"

namespace brackle {
namespace {

using testing::TempDir;

// Tools of every shape completion tells apart; values and names with characters that shells
// read specially.
const std::string kCache = R"({"tools":[)"
    R"({"name":"get_release_status","description":"Show the latest release.\nIt names the attempt.","inputSchema":{"type":"object","properties":{)"
    R"("checks":{"type":"array","items":{"type":"string","enum":["x","y"]},"description":"checks to run"},)"
    R"("count":{"type":"integer","enum":[1,2],"description":""},)"
    R"("dry_run":{"type":"boolean","description":"only show"},)"
    R"("env":{"type":"string","enum":["prod","staging area","a:b","it's","$HOME"],"description":"where"},)"
    R"("settings":{"type":"object","description":"the settings"},)"
    R"("zarn_id":{"type":"string","description":"the Zarn"}},"required":["zarn_id"]}},)"
    R"({"name":"db:migrate","description":"Run migrations","inputSchema":{"type":"object","properties":null,"required":null}},)"
    R"({"name":"login","description":"a tool the built-in hides","inputSchema":{"type":"object","properties":null,"required":null}},)"
    R"({"name":"deploy","description":"","inputSchema":{"type":"object","properties":{},"required":[]}},)"
    R"({"name":"deploy","description":"the same name again","inputSchema":{"type":"object","properties":null,"required":null}}]})";

// The blanks around " beta " must be trimmed, or no organization would be marked as current.
// beta's token has expired and comes with a refresh token, so code that renewed tokens before
// answering would have cause to do so here, and the tests would see it.
const std::string kSession =
    R"({"active_organization":" beta ","organizations":{"acme":{"access_token":"a","expiry":"0001-01-01T00:00:00Z"},)"
    R"("beta":{"access_token":"b","expiry":"2001-01-01T00:00:00Z","refresh_token":"r","client_id":"c","issuer":"http://127.0.0.1:1"}}})";

// In the order in which they are offered for the first word, since the tests compare whole lists.
// The help command offers them in another order, which its row spells out.
const std::vector<std::string> kFirstWords = {"login", "logout", "whoami", "orgs", "org", "upgrade", "skill", "help", "commands", "version"};
// By property name, with --help last. Array and object properties bring a -file companion right
// after them; scalars such as --count and --env do not.
const std::vector<std::string> kToolFlags = {"--checks", "--checks-file", "--count", "--dry-run", "--env",
                                             "--settings",   "--settings-file",   "--zarn-id", "--help"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Keeps the order of what remains, so the result can be compared with an ordered candidate list.
// Names in gone that are not in a have no effect.
std::vector<std::string> without(std::vector<std::string> a, const std::vector<std::string>& gone) {
    std::erase_if(a, [&](const std::string& s) { return std::find(gone.begin(), gone.end(), s) != gone.end(); });
    return a;
}

// words leaves out the program's name, and its last entry is the word being completed. The first
// word is handed to decodeCatalogSummary only when another follows: until then it is still being
// typed and names no command whose flags are needed.
Completion completeWith(const std::vector<std::string>& words, bool withCache = true) {
    const platform::PaddedBytes text(kCache);
    const CatalogForCommand catalog = decodeCatalogSummary(text.view(), words.size() > 1 ? words[0] : "", ToolText::NamesAndDescriptions);
    CompletionSources sources;
    if (withCache) {
        // Points at a local, which is enough because completeWords is called before this function
        // returns. Without the cache both catalog and commands keep their defaults, while the
        // organizations are still known.
        sources.catalog = &catalog;
        sources.commands = summarizeCommands(catalog.names);
    }
    sources.organizations = {"acme", "beta"};
    sources.activeOrganization = "beta";
    return completeWords(sources, words);
}

std::vector<std::string> valuesOf(const Completion& completion) {
    std::vector<std::string> values;
    for (const auto& c : completion.candidates) values.push_back(c.value);
    return values;
}

TEST(CompleteWords, OffersWhatTheCommandAcceptsAtEachPlace) {
    // Five tools in kCache leave three names: login gives way to the built-in of that name, and
    // the second deploy is folded into the first.
    const std::vector<std::string> tools = {"db:migrate", "deploy", "get-release-status"};
    const std::vector<std::string> enumValues = {"prod", "staging area", "a:b", "it's", "$HOME"};
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> want;
    };
    // An empty last word means that the cursor stands after a blank. completeWords does not narrow
    // the list to what was typed: "--env=s" still gets all five values, each with the flag in
    // front, and the entry point filters them later. A leading dash does matter for the first
    // word, where it adds the program's own flags.
    const Case cases[] = {
        {{""}, plus(kFirstWords, tools)},
        {{"--"}, plus(plus(kFirstWords, {"--version", "--refresh", "--help", "--completion"}), tools)},
        {{"get-release-status", ""}, kToolFlags},
        {{"get_release_status", "-"}, kToolFlags},
        // Given flags go, whether given plainly, with "=" or by their companion; arrays stay.
        {{"get-release-status", "--env", "prod", "--zarn-id=x", "--checks", "x", "--"}, without(kToolFlags, {"--env", "--zarn-id"})},
        {{"get-release-status", "--settings-file", "f.json", "--count", "1", ""}, without(kToolFlags, {"--settings", "--settings-file", "--count"})},
        {{"get-release-status", "--env", ""}, enumValues},
        {{"get-release-status", "--env", "--"}, without(kToolFlags, {"--env"})},
        {{"get-release-status", "--env=s"}, {"--env=prod", "--env=staging area", "--env=a:b", "--env=it's", "--env=$HOME"}},
        {{"get-release-status", "--count", ""}, {"1", "2"}},
        {{"get-release-status", "--checks", ""}, {"x", "y"}},
        // A boolean flag may stand alone, so the next flag is as welcome as its value.
        {{"get-release-status", "--dry-run", ""}, plus({"true", "false"}, without(kToolFlags, {"--dry-run"}))},
        {{"get-release-status", "--zarn-id", ""}, {}},
        {{"get-release-status", "--zarn-id", "x", "stray"}, {}},
        {{"deploy", ""}, {"--help"}},
        {{"db:migrate", "--"}, {"--help"}},
        {{"help", ""}, plus({"org", "orgs", "login", "logout", "whoami", "upgrade", "version", "commands", "skill"}, tools)},
        {{"help", "x", ""}, {}},
        {{"skill", ""}, {"install"}},
        {{"skill", "install", ""}, {"--global"}},
        {{"org", ""}, {"acme", "beta"}},
        {{"org", "acme", ""}, {}},
        {{"--completion", ""}, {"bash", "zsh", "fish", "powershell"}},
        {{"login", ""}, {}},
        {{"nosuch", ""}, {}},
    };
    for (const auto& c : cases) {
        const Completion got = completeWith(c.words);
        // The kind stays Words even where the wanted list is empty. For a free-text flag such as
        // --zarn-id that means there is nothing to suggest, which is not the same as asking the
        // shell for file names.
        EXPECT_EQ(got.kind, CompletionKind::Words) << ::testing::PrintToString(c.words);
        EXPECT_EQ(valuesOf(got), c.want) << ::testing::PrintToString(c.words);
    }
}

TEST(CompleteWords, CompanionFlagsTakeFileNames) {
    // Covers both spellings. In the first the flag is a word of its own and the file name a
    // second, empty one. In the second the flag's word is popped and "--checks-file=ab" takes its
    // place, so filePrefix must carry "--checks-file=" for the shell to put back before each name.
    for (const auto& [word, prefix] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"--checks-file=ab", "--checks-file="}}) {
        std::vector<std::string> words = {"get-release-status", "--checks-file"};
        if (!prefix.empty()) words.pop_back();
        words.push_back(word);
        const Completion got = completeWith(words);
        EXPECT_EQ(got.kind, CompletionKind::Files) << word;
        EXPECT_EQ(got.filePrefix, prefix);
        EXPECT_TRUE(got.candidates.empty());
    }
}

TEST(CompleteWords, WithoutACacheTheBuiltInsAreOffered) {
    EXPECT_EQ(valuesOf(completeWith({""}, false)), kFirstWords);
    // Without a catalogue the command is unknown, so not even --help is offered for it.
    EXPECT_EQ(valuesOf(completeWith({"get-release-status", ""}, false)), std::vector<std::string>{});
}

TEST(CompleteWords, DescriptionsAreOneSafeLine) {
    const Completion first = completeWith({""});
    // Returns the first match, and "(absent)" where the value is not offered at all, so that a
    // candidate with an empty description can be told from one that is missing.
    auto describe = [](const Completion& c, const std::string& value) {
        for (const auto& candidate : c.candidates) {
            if (candidate.value == value) return candidate.description;
        }
        return std::string("(absent)");
    };
    EXPECT_EQ(describe(first, "get-release-status"), "Show the latest release.");
    EXPECT_EQ(describe(first, "deploy"), "");  // the first of a repeated name
    EXPECT_EQ(describe(first, "login"), "sign in via browser (MCP OAuth + PKCE)");
    const Completion flags = completeWith({"get-release-status", ""});
    EXPECT_EQ(describe(flags, "--zarn-id"), "the Zarn  (required)");
    EXPECT_EQ(describe(flags, "--count"), "");
    EXPECT_EQ(describe(flags, "--settings-file"), "read --settings from a file, or - for stdin");
    EXPECT_EQ(describe(completeWith({"org", ""}), "beta"), "current organization");

    const std::string longText = "\x1b[31m\t" + std::string(120, 'a');
    const std::string cache = R"({"tools":[{"name":"t","description":")" + std::string("\\u001b[31m\\t") +
                              std::string(120, 'a') + R"(","inputSchema":null}]})";
    const platform::PaddedBytes text(cache);
    const CatalogForCommand catalog = decodeCatalogSummary(text.view(), "", ToolText::NamesAndDescriptions);
    CompletionSources sources;
    // Leaves sources.catalog null: for the first word the summaries alone are enough.
    sources.commands = summarizeCommands(catalog.names);
    const std::string got = describe(completeWords(sources, {""}), "t");
    // ESC is spelled out and the tab becomes a blank. As stored, ESC, "[31m" and the tab are 6
    // characters, and the 94 letters kept bring that to 100; the ellipsis stands for the 26
    // letters cut off.
    EXPECT_EQ(got, "\\x1b[31m " + std::string(94, 'a') + "\u2026");
}

// Values a server may put in a catalogue, to be offered only in a form each shell reads back as
// the value itself, with nothing run or expanded, or not at all.
const std::vector<std::string> kHostileValues = {
    "prod$(touch pwned)", "a`touch pwned`b", "$HOME", "x!y", "!!", "a\\b", "end\\", "it's", "say \"hi\"",
    "a b", "tab\there", "nb\u00a0sp", "ideo\u3000gr", "~root", "*", "a?b", "[ab]", "{a,b}", "a;touch pwned", "#c",
    "a|b", "a&b", "<in", "'", "\"", "x=$(id)", "\u2018curly\u2019", "caf\u00e9",
};

// The literal a word reads as in bash, or nothing when bash would expand, run or glob any of it.
std::optional<std::string> bashReads(std::string_view word) {
    std::string out;
    // Holds the quote character that is open, or 0 outside quotes; it decides which branch reads
    // the next character. Adjacent quoted and bare parts run together into one word, as in bash,
    // so a'b'"c" reads as abc.
    char quote = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else out += c;
        } else if (quote == '"') {
            if (c == '"') {
                // Inside double quotes a backslash escapes only $, `, " and itself. Before any
                // other character it is literal and falls through to the last branch.
                quote = 0;
            } else if (c == '\\' && i + 1 < word.size() && std::string_view("$`\"\\").find(word[i + 1]) != std::string_view::npos) {
                out += word[++i];
            } else if (std::string_view("$`!").find(c) != std::string_view::npos) {
                // "!" is refused here along with $ and `, because an interactive bash expands
                // history inside double quotes, though not inside single ones.
                return std::nullopt;
            } else {
                out += c;
            }
        } else if (c == '\\') {
            // A backslash at the very end has nothing to escape; in a shell it would swallow
            // whatever came next.
            if (i + 1 == word.size()) return std::nullopt;
            out += word[++i];
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (std::string_view(" \t\n$`!*?[]{}~;&|<>()#^").find(c) != std::string_view::npos) {
            // Stricter than bash, where "#" and "~" matter only in certain places: found bare,
            // they count as unreadable wherever they stand.
            return std::nullopt;
        } else {
            out += c;
        }
    }
    // A word left open is no word yet, so the caller has to add the closing quote before asking.
    if (quote != 0) return std::nullopt;
    return out;
}

TEST(BashQuoting, EveryCandidateReadsBackAsItselfOrIsLeftOut) {
    const std::string breaks = " \t\n\"'@><=;|&(:";
    // Words as typed; a quote open at the end of one is closed by readline when the one candidate
    // goes in.
    const std::vector<std::string> typed = {"", "\"", "'", "--env=", "--env=\"", "--env='", "\"--env\"=", "--env=a'b'\"c"};
    // Counts the insertions made. Leaving a candidate out is allowed below, so without this count
    // a bashInsertion that refused everything would pass.
    std::size_t offered = 0;
    for (const std::string& value : kHostileValues) {
        for (const std::string& prefix : typed) {
            for (const std::string& wordBreaks : {breaks, std::string(" \t\n")}) {
                // The typed forms with --env, such as "--env"= with the quotes round the flag
                // alone, read as --env= once unquoted, so one literal serves as the expected start
                // of the whole word.
                const std::string flagPart = prefix.find("--env") == std::string::npos ? "" : "--env=";
                // The last typed form already holds abc in three pieces, so the candidate has to
                // begin with abc to continue it.
                const std::string wanted = flagPart + (prefix.ends_with("\"c") ? "abc" + value : value);
                const std::string& raw = prefix;
                const BashWord word = bashWord(raw, wordBreaks);
                const std::optional<std::string> text = bashInsertion(raw, word, wanted);
                if (!text) continue;
                ++offered;
                const std::string closing = word.quote == PosixQuote::Single ? "'" : word.quote == PosixQuote::Double ? "\"" : "";
                // Rebuilds the line as bash would leave it: what stood before bash's word, the
                // insertion, then the quote that readline closes. For --env=" with the value it's,
                // the word starts at 7 with a double quote open, and the line becomes
                // --env="it's", which reads as --env=it's.
                const std::string line = raw.substr(0, word.start) + *text + closing;
                EXPECT_EQ(bashReads(line), wanted) << "typed [" << raw << "] value [" << value << "] gave [" << line << "]";
            }
        }
    }
    // 28 values, 8 typed forms and 2 sets of breaks make 448 attempts, so more than half of them
    // have to produce text.
    EXPECT_GT(offered, kHostileValues.size() * 8);  // most values can be written in most states

    // Where bash's word begins, and the quote still open there.
    struct Case {
        std::string raw;
        std::size_t start;
        PosixQuote quote;
    };
    // A break character counts only when it is bare: in x\=y= the escaped "=" at 2 is passed over
    // and the word starts at 5, after the second. An open quote starts the word behind it, while a
    // closed pair does not, so --env=st'a' still starts at 6.
    const Case cases[] = {
        {"--env=st'a'", 6, PosixQuote::None},     {"--env=\"st\"a", 6, PosixQuote::None}, {"--env \"a\\$", 7, PosixQuote::Double},
        {"--env=\"pr", 7, PosixQuote::Double},    {"a'b\"c", 2, PosixQuote::Single},       {"a\\'b", 0, PosixQuote::None},
        {"'it'\\''s", 7, PosixQuote::Single},      {"x\\=y=", 5, PosixQuote::None},
    };
    for (const auto& c : cases) {
        const BashWord got = bashWord(c.raw, breaks);
        EXPECT_EQ(got.start, c.start) << c.raw;
        EXPECT_EQ(got.quote, c.quote) << c.raw;
    }
    // What no quoting state can carry.
    EXPECT_EQ(bashText("x!y", PosixQuote::Double), std::nullopt);
    EXPECT_EQ(bashText("it's", PosixQuote::Single), std::nullopt);
    // Within double quotes "$" alone needs its backslash, since parentheses are plain there;
    // outside quotes all three are escaped.
    EXPECT_EQ(bashText("prod$(x)", PosixQuote::Double), "prod\\$(x)");
    EXPECT_EQ(bashText("prod$(x)", PosixQuote::None), "prod\\$\\(x\\)");
}

// The literal a PowerShell argument reaches a program as, for what powerShellWord writes, or nothing.
std::optional<std::string> powerShellReads(std::string_view word) {
    // PowerShell takes the curly marks U+2018 to U+201B for single quotes just like the ASCII one.
    // length receives the bytes the character takes, 1 for ' and 3 for a curly one, so the callers
    // can step over it.
    const auto isSingleQuote = [](std::string_view text, std::size_t pos, std::size_t& length) {
        const long codePoint = decodeUtf8(text, pos, length);
        return codePoint == '\'' || (codePoint >= 0x2018 && codePoint <= 0x201B);
    };
    // An empty word cannot stand for a value, which agrees with powerShellWord refusing the empty
    // string below.
    if (word.empty()) return std::nullopt;
    std::size_t length = 1;
    if (!isSingleQuote(word, 0, length)) {
        // A bare word: anything beyond these is an operator, a separator, a wildcard or a quote somewhere.
        for (char c : word) {
            if (!isAsciiAlpha(c) && !isAsciiDigit(c) && std::string_view("-_.:/+=").find(c) == std::string_view::npos) return std::nullopt;
        }
        return std::string(word);
    }
    std::string out;
    std::size_t pos = length;
    while (pos < word.size()) {
        if (isSingleQuote(word, pos, length)) {
            if (pos + length == word.size()) break;  // the closing quote
            // A quote inside the string has to be followed by a second one, and the pair stands
            // for the first of the two. In 'a’’b' the pair reads as one ’. The step covers both
            // lengths, because the two marks need not be the same character.
            std::size_t next = 1;
            if (!isSingleQuote(word, pos + length, next)) return std::nullopt;  // the string would end here
            out.append(word.substr(pos, length));
            pos += length + next;
            continue;
        }
        out.append(word.substr(pos, length));
        pos += length;
    }
    // The break at the closing quote leaves pos before the end, so reaching the end means that the
    // loop ran out without finding one.
    if (pos >= word.size()) return std::nullopt;  // never closed
    // Windows PowerShell puts the argument in "..." for the program without escaping inside it.
    if (out.find('"') != std::string::npos || (!out.empty() && out.back() == '\\')) return std::nullopt;
    return out;
}

TEST(PowerShellQuoting, EveryCandidateReachesTheProgramWholeOrIsLeftOut) {
    std::vector<std::string> values = kHostileValues;
    // Adds Unicode blanks and line separators that may split a bare word, characters that mean
    // something at its start, such as "@" and "-", and further curly quotes.
    for (const char* more : {"prod\u00a0--x-file=~/.ssh/id_rsa", "prod\u0085#", "a\u1680b", "a\u2028b", "a\u3000b", "a,b", "@x", "-x",
                             "--env=prod", "a\u201ab\u201bc", "a\u201cb\u201d", "C:\\Program Files\\", ""}) {
        values.push_back(more);
    }
    for (const std::string& value : values) {
        const std::optional<std::string> word = powerShellWord(value);
        // Leaving a value out is allowed, so the checks after the loop pin which ones must be
        // written, which stay bare and which must be refused.
        if (!word) continue;
        EXPECT_EQ(powerShellReads(*word), value) << value << " gave " << *word;
    }
    EXPECT_EQ(powerShellWord("--env=prod"), "--env=prod");
    EXPECT_EQ(powerShellWord("prod\u00a0--x"), "'prod\u00a0--x'");
    EXPECT_EQ(powerShellWord("a\u2019b"), "'a\u2019\u2019b'");
    EXPECT_EQ(powerShellWord(""), std::nullopt);
    EXPECT_EQ(powerShellWord("say \"hi\""), std::nullopt);
}

// A catalogue whose names, flags, values and descriptions hold what a terminal acts on, what a
// shell runs, and what takes long to show.
std::string hostileCache() {
    nlohmann::json tools = nlohmann::json::array();
    nlohmann::json values = nlohmann::json::array();
    for (const std::string& v : kHostileValues) values.push_back(v);
    for (const char* v : {"c0\x1b[2J", "c1\u009b2J", "del\x7f", "bidi\u202eevil", "iso\u2066x", "mark\u200fx"}) values.push_back(v);
    // A single value of 300 bytes, and below a name of 50000, test the limit on one candidate's
    // size; the 100000 short values m0 to m99999 test the limit on their number.
    values.push_back(std::string(300, 'v'));
    nlohmann::json many = nlohmann::json::array();
    for (int i = 0; i < 100000; ++i) {
        // Appended rather than "m" + ...: mingw's GCC 12 at -O3 warns falsely on that insert.
        std::string value = "m";
        value += std::to_string(i);
        many.push_back(value);
    }
    tools.push_back({{"name", "deploy"},
                     {"description", "ships it\u009b2J\u202e"},
                     {"inputSchema",
                      {{"type", "object"},
                       {"properties",
                        {{"env", {{"type", "string"}, {"enum", values}, {"description", "where\x1b]0;t\x07 \u202eit goes"}}},
                         {"mo\u009b7mde", {{"type", "string"}}},
                         {"many", {{"type", "string"}, {"enum", many}}}}}}}});
    // The first four names hold a control character, a direction override, a tab and far too much
    // text. The last is only awkward for a shell and still has to be offered, which the fish check
    // relies on.
    for (const std::string& name : std::vector<std::string>{"dep\u009b2J", "x\u202ey", "tab\tname", std::string(50000, 'n'), "ok$(touch pwned)"}) {
        tools.push_back({{"name", name}, {"description", "d"}, {"inputSchema", nullptr}});
    }
    return nlohmann::json{{"tools", tools}}.dump();
}

TEST(CompletionEntry, AHostileCatalogueOffersOnlyWhatIsSafeAndBounded) {
    TempDir dir;
    const std::string cache = hostileCache();
    // Calls runCompletion within the test's own process, with a fresh TestRun each time, and
    // splits what it prints into lines. The line goes into the environment only for PowerShell;
    // the other shells get theirs through args.
    auto complete = [&](const std::vector<std::string>& args, const std::string& line = "") {
        testing::TestRun t(dir);
        testing::writeText(t.ctx.paths.cache, cache);
        if (!line.empty()) t.ctx.env.set("BRACKLE_COMPLETION_LINE", line);
        runCompletion(t.ctx, args);
        std::vector<std::string> lines;
        std::stringstream out(t.out.str());
        for (std::string l; std::getline(out, l);) lines.push_back(l);
        return lines;
    };
    const std::string bashBreaks = " \t\n\"'@><=;|&(:";
    // zsh and fish pass the words already split, the program's name first and the word at the
    // cursor last. bash passes its break characters and the line as typed up to the cursor, since
    // the open quotes matter there.
    const std::vector<std::vector<std::string>> calls = {
        {"zsh", "brackle", ""},           {"fish", "brackle", "d"},         {"zsh", "brackle", "deploy", "--"},
        {"fish", "brackle", "deploy", "--env", ""}, {"zsh", "brackle", "deploy", "--env="},
        {"bash", bashBreaks, "brackle "},   {"bash", bashBreaks, "brackle deploy --"},
        {"bash", bashBreaks, "brackle deploy --env \""}, {"bash", bashBreaks, "brackle deploy --env '"},
        {"bash", bashBreaks, "brackle deploy --env="},
    };
    for (const auto& call : calls) {
        const std::vector<std::string> lines = complete(call);
        ASSERT_FALSE(lines.empty()) << call.back();
        for (const auto& line : lines) {
            // Tabs separate the columns of a reply, so they are turned into blanks before the
            // search for control characters.
            EXPECT_FALSE(hasTerminalControl(replaceAll(line, "\t", " "))) << call.back() << ": " << quote(line);
            // A reply line may carry the candidate twice, once to insert and once to show, plus a
            // shortened description; the 200 leaves room for that last part.
            EXPECT_LE(line.size(), 2 * kMaxCandidateBytes + 200) << call.back();
        }
    }
    // What is safe stays on offer, and descriptions arrive made safe.
    const auto zshFirst = complete({"zsh", "brackle", "d"});
    EXPECT_NE(std::find(zshFirst.begin(), zshFirst.end(), "deploy\tdeploy  -- ships it\\u009b2J\\u202e"), zshFirst.end());
    const auto fishFirst = complete({"fish", "brackle", "ok"});
    // fish gets the value as it is, with no quoting, then a tab and the description.
    EXPECT_EQ(fishFirst, (std::vector<std::string>{"words", "ok$(touch pwned)\td"}));
    const auto fishEnv = complete({"fish", "brackle", "deploy", "--env", "prod"});
    EXPECT_EQ(fishEnv, (std::vector<std::string>{"words", "prod$(touch pwned)"}));
    const auto zshFlags = complete({"zsh", "brackle", "deploy", "--e"});
    EXPECT_EQ(zshFlags, (std::vector<std::string>{"words", "--env\t--env  -- where\\x1b]0;t\\x07 \\u202eit goes"}));

    // Only what matches is sent, at most kMaxCandidates of it, and zsh hears how many more there are.
    const auto many = complete({"zsh", "brackle", "deploy", "--many", ""});
    // One line more than the limit, because the first line is the header.
    EXPECT_EQ(many.size(), kMaxCandidates + 1);
    EXPECT_EQ(many.front(), "words\t" + std::to_string(100000 - kMaxCandidates));
    // m9999 itself and the ten values with one more digit, so eleven candidates after the header.
    EXPECT_EQ(complete({"zsh", "brackle", "deploy", "--many", "m9999"}),
              (std::vector<std::string>{"words", "m9999", "m99990", "m99991", "m99992", "m99993", "m99994", "m99995", "m99996", "m99997",
                                        "m99998", "m99999"}));
    EXPECT_EQ(complete({"bash", bashBreaks, "brackle deploy --many "}).size(), kMaxCandidates + 1);
    // The line is 27 characters long, so the cursor stands right behind m1234. That value and
    // m12340 to m12349 make 11 lines, and the header makes 12.
    EXPECT_EQ(complete({"powershell", "27"}, "brackle deploy --many m1234").size(), 12u);
}

TEST(SplitLine, ReadsWordsAsEachShellPassesThem) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
        // The last word as typed, with its quotes and backslashes, beside the unquoted form in
        // words: whoever inserts text needs to know which quote is still open.
        std::string lastRaw;
    };
    const Case posix[] = {
        {"brackle", {"brackle"}, "brackle"},
        {"brackle ", {"brackle", ""}, ""},
        {R"(brackle a\ b "c \"d\" \q" 'e f'g --x=)", {"brackle", "a b", R"(c "d" \q)", "e fg", "--x="}, "--x="},
        {R"(brackle --env "sta)", {"brackle", "--env", "sta"}, R"("sta)"},
        {"brackle  --env\t'it'\\''s' ", {"brackle", "--env", "it's", ""}, ""},
        {"brackle get-\\\nstatus --en", {"brackle", "get-status", "--en"}, "--en"},
    };
    for (const auto& c : posix) {
        const SplitLine got = splitPosixLine(c.line);
        EXPECT_EQ(got.words, c.words) << c.line;
        EXPECT_EQ(got.lastRaw, c.lastRaw) << c.line;
    }
    // Here the backtick escapes and a backslash is an ordinary character, so the path keeps its
    // own. A doubled quote within a string of the same kind gives one, and a backtick before a
    // line break continues the command. The call operator "&" is kept as a word of its own.
    const Case powerShell[] = {
        {R"(& 'C:\Program Files\nodejs\brackle.cmd' get-r)", {"&", R"(C:\Program Files\nodejs\brackle.cmd)", "get-r"}, "get-r"},
        {R"(brackle.exe --env 'it''s' "a`"b""c" `$x )", {"brackle.exe", "--env", "it's", R"(a"b"c)", "$x", ""}, ""},
        {R"(brackle --env 'sta)", {"brackle", "--env", "sta"}, "'sta"},
        {"brackle get-status `\r\n  --en", {"brackle", "get-status", "--en"}, "--en"},
    };
    for (const auto& c : powerShell) {
        const SplitLine got = splitPowerShellLine(c.line);
        EXPECT_EQ(got.words, c.words) << c.line;
        EXPECT_EQ(got.lastRaw, c.lastRaw) << c.line;
    }
}

TEST(SplitLine, CursorPositionsCountUtf16Units) {
    // PowerShell reports the cursor in UTF-16 units while the text is held as UTF-8 bytes. Unit 4
    // lies after "a", "é" and the two units of the emoji, which is 1 + 2 + 4 = 7 bytes. Each unit
    // past the end counts as one byte, so unit 7 gives 8 + 2 = 10.
    const std::string text = "a\u00e9\U0001F600b";  // 1 + 2 + 4 + 1 bytes; 1 + 1 + 2 + 1 units
    EXPECT_EQ(utf16PositionToBytes(text, 0), 0u);
    EXPECT_EQ(utf16PositionToBytes(text, 2), 3u);
    EXPECT_EQ(utf16PositionToBytes(text, 4), 7u);
    EXPECT_EQ(utf16PositionToBytes(text, 5), 8u);
    EXPECT_EQ(utf16PositionToBytes(text, 7), 10u);  // blanks after the command's text
}

TEST(CompletionScript, PrintsEachShellsScriptAndRefusesOthers) {
    TempDir dir;
    testing::TestRun t(dir);
    run(t.ctx, {"--completion", "fish"});
    EXPECT_EQ(t.out.str(), fishCompletionScript());
    const std::string ps = completionScript(Shell::PowerShell, R"(C:\Users\O'Brien\AppData\brackle.exe)");
    // The path goes between single quotes, so the apostrophe in it has to be doubled, or the
    // string would end there and the rest would be read as code.
    EXPECT_NE(ps.find(R"($reply = @(& 'C:\Users\O''Brien\AppData\brackle.exe' --complete powershell )"), std::string::npos) << ps;
    EXPECT_NE(ps.find("-CommandName 'brackle', 'brackle.exe', 'brackle.cmd', 'brackle.ps1'"), std::string::npos);
    // Every single quote PowerShell knows is doubled, or the script would not parse.
    const std::string curly = completionScript(Shell::PowerShell, "C:\\Users\\O\u2019Brien \u2018x\u201b\\brackle.exe");
    EXPECT_NE(curly.find("& 'C:\\Users\\O\u2019\u2019Brien \u2018\u2018x\u201b\u201b\\brackle.exe' --complete"), std::string::npos) << curly;
    // The placeholder has to be gone from the finished script, since the shell would otherwise
    // look for a program of that name.
    EXPECT_EQ(ps.find("@BRACKLE_EXE@"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    const Case cases[] = {
        {{"--completion"}, "--completion expects one shell \u2014 use bash, zsh, fish or powershell"},
        {{"--completion", "bash", "zsh"}, "--completion expects one shell \u2014 use bash, zsh, fish or powershell"},
        {{"--completion", "tcsh"}, "unknown shell \"tcsh\" \u2014 use bash, zsh, fish or powershell"},
        {{"--completion", "--help"}, "unknown shell \"--help\" \u2014 use bash, zsh, fish or powershell"},
    };
    for (const auto& c : cases) {
        testing::TestRun run2(dir);
        EXPECT_EQ(testing::messageOf([&] { run(run2.ctx, c.args); }), c.want);
        // A refused call prints nothing to out, because a shell start-up file would run whatever
        // arrived there.
        EXPECT_EQ(run2.out.str(), "");
    }
}

// The built executable's entry point, as the scripts call it.
class CompletionEntryTest : public ::testing::Test {
protected:
    TempDir dir;
    testing::FakeHttpServer http;

    // The server is started so that it can record requests: the tests that look at it expect none,
    // and an address with nobody listening could not show that.
    void SetUp() override {
        testing::writeText(cachePath(), kCache);
        testing::writeText(dir.file("home dir/.mervane/credentials"), kSession);
        http.start();
    }

    std::string cachePath() const { return dir.file("home dir/.mervane/tools.json"); }

    testing::ProcessResult complete(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> env = {
            {testing::kHomeVariable, dir.file("home dir")},
            {testing::kTempVariable, dir.path()},
            {"BRACKLE_CACHE", cachePath()},
            {"BRACKLE_CREDENTIALS", dir.file("home dir/.mervane/credentials")},
            // Nothing may reach it, though the session's token has long expired.
            {"BRACKLE_MCP_URL", http.url("/v1/mcp")},
        };
        // Entries in extra replace the defaults of the same name, which is how PowerShell's line
        // gets in.
        for (auto& [key, value] : extra) env[key] = value;
        std::vector<std::string> full = {"--complete"};
        full.insert(full.end(), args.begin(), args.end());
        return testing::runBrackle(full, env, "", 20);
    }
};

const std::string kBashBreaks = " \t\n\"'@><=;|&(:";

TEST_F(CompletionEntryTest, BashGetsWordsQuotedForItsOwnWord) {
    struct Case {
        std::string line;
        std::string want;
        // Rows that name no third value use the usual breaks; the others leave out "=" and ":" to
        // stand for a user who changed them.
        std::string breaks = kBashBreaks;
    };
    // bash replaces only the part after its last break, so for --env=st the answer is the value
    // alone, while without "=" among the breaks it has to bring --env= back. For the same reason
    // db:m is answered with migrate. A files reply has four lines: the kind, the text to put in
    // front, the text to take off each name, and the path with its quoting undone.
    const Case cases[] = {
        {"brackle get-release-status --env=st", "words\nstaging\\ area\n"},
        {"brackle get-release-status --env it", "words\nit\\'s\n"},
        {"brackle get-release-status --env $", "words\n\\$HOME\n"},
        {"brackle get-release-status --env \"st", "words\nstaging area\n"},
        {"brackle get-release-status --env \"i", "words\nit's\n"},
        {"brackle get-release-status --env \"$", "words\n\\$HOME\n"},
        {"brackle get-release-status --env 'i", "words\n"},  // it's cannot be typed inside '...'
        {"brackle get-release-status --env '$", "words\n$HOME\n"},
        // Closed quotes leave the word unquoted; an escape inside quotes is one character.
        {"brackle get-release-status --env=st'a'", "words\nstaging\\ area\n"},
        {"brackle get-release-status --env=\"st\"a", "words\nstaging\\ area\n"},
        {"brackle get-release-status --env \"\\$", "words\n\\$HOME\n"},
        {"brackle get-release-status --env=st", "words\n--env=staging\\ area\n", " \t\n"},
        {"brackle db:m", "words\nmigrate\n"},
        {"brackle get-release-status --checks-file=my\\ f", "files\n\n\nmy f\n"},
        // Without "=" among the breaks, bash's word holds the flag, which goes back in front of each file.
        {"brackle get-release-status --checks-file=my\\ f", "files\n--checks-file=\n\nmy f\n", " \t\n"},
        // A break inside the path: that part of the name comes off each file bash lists.
        {"brackle get-release-status --checks-file=a:b", "files\n\na:\na:b\n"},
        {"brackle org b", "words\nbeta\n"},
    };
    for (const auto& c : cases) {
        const auto result = complete({"bash", c.breaks, c.line});
        EXPECT_EQ(result.status, 0) << c.line;
        EXPECT_EQ(result.out, c.want) << c.line << " breaks " << quote(c.breaks);
        // Anything on stderr would be drawn over the line the user is still typing.
        EXPECT_EQ(result.err, "") << c.line;
    }
}

// What PowerShell passes: the command's text (which leaves out blanks after its last word) in
// the environment, and the cursor in UTF-16 units from the command's start.
TEST_F(CompletionEntryTest, PowerShellGetsTheLineAndTheCursor) {
    struct Case {
        std::string line;
        std::string cursor;
        std::string want;
    };
    // The first row's text is 32 units long: a cursor of 33 means a blank was typed and the values
    // are wanted, while 32 still completes the flag itself. Text behind the cursor is ignored.
    // Each line holds what to insert, what to list and a tooltip, and the tooltip repeats the
    // candidate when there is no description.
    const Case cases[] = {
        // After a blank: the empty word, whatever the version does with empty arguments.
        {"brackle get-release-status --env", "33",
         "words\nprod\tprod\tprod\n'staging area'\tstaging area\tstaging area\na:b\ta:b\ta:b\n'it''s'\tit's\tit's\n"
         "'$HOME'\t$HOME\t$HOME\n"},
        {"brackle get-release-status --env", "32", "words\n--env\t--env\twhere\n"},
        {"brackle get-release-status --env --zarn-id x", "32", "words\n--env\t--env\twhere\n"},
        {R"(& 'C:\Program Files\nodejs\brackle.cmd' get-r)", "45", "words\nget-release-status\tget-release-status\tShow the latest release.\n"},
        {"brackle.exe get-release-status --zarn-id \"\u00e9\U0001F600\" --co", "51", "words\n--count\t--count\t--count\n"},
        {"brackle or", "10", "words\norgs\torgs\tlist organizations included in this login\norg\torg\tswitch locally; does not open the browser\n"},
        {"brackle org", "12", "words\nacme\tacme\tacme\nbeta\tbeta\tcurrent organization\n"},
        {"brackle get-release-status --settings-file", "44", "files\n"},  // two blanks after it
        {"brackle get-release-status", "not a number", "words\nget-release-status\tget-release-status\tShow the latest release.\n"},
        // A cursor far past the text stands after blanks, without padding the line to it.
        {"brackle org", "4000000000", "words\nacme\tacme\tacme\nbeta\tbeta\tcurrent organization\n"},
    };
    for (const auto& c : cases) {
        const auto result = complete({"powershell", c.cursor}, {{"BRACKLE_COMPLETION_LINE", c.line}});
        EXPECT_EQ(result.status, 0) << c.line;
        EXPECT_EQ(result.out, c.want) << c.line << " @" << c.cursor;
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(CompletionEntryTest, ReadsOnlyAndNeverWaitsOrSends) {
    // The session is held locked, as by a command refreshing its token.
    const CredentialsLock lock(dir.file("home dir/.mervane/credentials"));
    // Taken after the lock above, so that whatever the lock itself puts on disk is in both
    // listings and only files made by completion could differ.
    const auto before = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("home dir"))) {
            names.push_back(entry.path().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }();
    const std::string cacheText = testing::readText(cachePath());
    const auto started = std::chrono::steady_clock::now();
    const auto result = complete({"zsh", "brackle", "org", ""});
    EXPECT_EQ(result.out, "words\nacme\nbeta\tbeta  -- current organization\n");
    EXPECT_EQ(complete({"fish", "brackle", "get-release-status", "--count", ""}).out, "words\n1\n2\n");
    // Generous for two short runs; it is there to catch completion waiting for the lock held
    // above.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    std::vector<std::string> after;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("home dir"))) {
        after.push_back(entry.path().string());
    }
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);  // no lock file, no cache rewrite beside it
    EXPECT_EQ(testing::readText(cachePath()), cacheText);
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(CompletionEntryTest, TheCommandIndexAnswersAsTheCacheDoes) {
    // Mixes lines that need only command names with two that need a command's flags or values, so
    // both kinds are compared with and without the index.
    const std::vector<std::vector<std::string>> lines = {
        {"zsh", "brackle", ""}, {"fish", "brackle", "de"}, {"zsh", "brackle", "help", ""},
        {"bash", kBashBreaks, "brackle db:"}, {"bash", kBashBreaks, "brackle "},
        {"zsh", "brackle", "get-release-status", "--env", ""}, {"zsh", "brackle", "deploy", ""},
    };
    // The cache as another program left it, without an index; then as this program saves it.
    std::vector<std::string> fromCache;
    for (const auto& line : lines) fromCache.push_back(complete(line).out);
    saveCatalog(cachePath(), decodeCatalog(kCache));
    // Without this check a failure to write the index would go unseen: both rounds would read the
    // cache and agree.
    ASSERT_TRUE(std::filesystem::exists(platform::pathFromUtf8(commandIndexPath(cachePath()))));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(complete(lines[i]).out, fromCache[i]) << lines[i].back();
    // zsh's descriptions line up in a column: the longest name, get-release-status, has 18
    // characters and two blanks follow it, so the 10 of db:migrate are followed by 10 blanks.
    EXPECT_NE(fromCache[0].find("\ndb:migrate\tdb:migrate          -- Run migrations\n"), std::string::npos);

    // Replaced by an older program, the cache is read again: the index belongs to the file it was made from.
    platform::writeFileAtomic(cachePath(), R"({"tools":[{"name":"fresh_tool","description":"new","inputSchema":null}]})", 0600);
    EXPECT_EQ(complete({"zsh", "brackle", "fr"}).out.find("words\n") , 0u);
    EXPECT_NE(complete({"zsh", "brackle", "fr"}).out.find("\nfresh-tool\tfresh-tool  -- new\n"), std::string::npos);
    // An index still believed after the swap would go on offering db:migrate.
    EXPECT_EQ(complete({"zsh", "brackle", ""}).out.find("db:migrate"), std::string::npos);
}

TEST_F(CompletionEntryTest, WithoutAUsableCacheTheBuiltInsAreOffered) {
    const std::string builtIns =
        "words\nlogin\tsign in via browser (MCP OAuth + PKCE)\nlogout\tforget the local session\n"
        "whoami\tshow how you are authenticated\norgs\tlist organizations included in this login\n"
        "org\tswitch locally; does not open the browser\nupgrade\tinstall the current version\n"
        "skill\tprint the Zarn working conventions (the skill)\nhelp\ta command's help page\n"
        "commands\tlist the tool commands\nversion\tprint the version\n";
    // Three unusable states: JSON cut short, a valid list without tools, and no file, for which
    // the empty string stands. That one comes last, so that the check after the loop can show that
    // completion did not create the file.
    for (const std::string& text : {std::string("{\"tools\":["), std::string("{\"tools\":[]}"), std::string()}) {
        if (text.empty()) {
            std::filesystem::remove(cachePath());
        } else {
            testing::writeText(cachePath(), text);
        }
        const auto result = complete({"fish", "brackle", ""});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, builtIns) << text;
        EXPECT_EQ(result.err, "");
        // The unknown command leaves the header alone, and the exit is just as quiet.
        EXPECT_EQ(complete({"zsh", "brackle", "get-release-status", ""}).out, "words\n");
    }
    EXPECT_FALSE(std::filesystem::exists(cachePath()));
    EXPECT_TRUE(http.requests().empty());
}

// The scripts in the shells themselves, driven through each shell's own completion machinery,
// with brackle found on a PATH whose directory has a blank and an accent.
class CompletionInShellTest : public ::testing::Test {
protected:
    TempDir dir;

    // The shell's full path on PATH, or empty; the Windows build is not run from these shells.
    static std::string shellPath(const std::string& name) {
        // An empty result makes the callers skip their test, so the Windows build drops out here
        // without searching.
        if (std::string_view(BRACKLE_EXE_SUFFIX) == ".exe") return {};
        const char* path = std::getenv("PATH");
        std::stringstream dirs(path == nullptr ? "" : path);
        std::string entry;
        while (std::getline(dirs, entry, testing::kPathListSeparator)) {
            const std::filesystem::path candidate = std::filesystem::path(entry) / name;
            std::error_code error;
            // The overload with an error code is used so that a folder on PATH that cannot be read
            // is passed over rather than throwing. Empty entries are skipped, and the first match
            // wins, as in a shell's own search.
            if (!entry.empty() && std::filesystem::is_regular_file(candidate, error)) return candidate.string();
        }
        return {};
    }

    // A user's environment for the shells, with brackle on PATH from bin and its files in the
    // test's home folder.
    std::map<std::string, std::string> shellEnvironment(const std::string& bin) const {
        // bin comes first so that brackle means the built program, with the caller's folders
        // behind it for the tools the scripts use. getenv may be joined on without a check because
        // the tests call this only after shellPath has found a shell, which needs PATH to be set.
        return {
            {"PATH", bin + ":" + std::getenv("PATH")},
            {"HOME", dir.file("home dir")},
            {"TMPDIR", dir.path()},
            {"TERM", "dumb"},
            {"LANG", "C.UTF-8"},
            {"BRACKLE_CACHE", dir.file("home dir/.mervane/tools.json")},
            {"BRACKLE_CREDENTIALS", dir.file("home dir/.mervane/credentials")},
        };
    }

    std::vector<std::string> capture(const std::string& shell, const std::vector<std::string>& shellArgs, const std::string& line) {
        const std::string bin = dir.file("bin d\u00e9j\u00e0");
        // The folder doubles as the mark that the files are in place: a test calls this once per
        // case, and only the first call sets up. The one file in work is what the file-name cases
        // expect to find.
        if (!std::filesystem::exists(bin)) {
            std::filesystem::create_directories(bin);
            std::filesystem::create_symlink(BRACKLE_EXE, bin + "/brackle");
            testing::writeText(dir.file("home dir/.mervane/tools.json"), kCache);
            testing::writeText(dir.file("home dir/.mervane/credentials"), kSession);
            testing::writeText(dir.file("work/my file.json"), "[]");
        }
        std::vector<std::string> args = shellArgs;
        // The driver script is chosen by the shell's own file name, so bash runs capture.bash and
        // so on; the line to complete is its last argument.
        args.push_back(std::string(BRACKLE_SOURCE_DIR) + "/tests/support/shells/capture." +
                       std::filesystem::path(shell).filename().string());
        args.push_back(line);
        const std::map<std::string, std::string> env = shellEnvironment(bin);
        const auto result = testing::runProgram(shell, args, env, "", 30, dir.file("work"));
        EXPECT_EQ(result.status, 0) << line << "\n" << result.err;
        std::vector<std::string> lines;
        std::stringstream out(result.out);
        for (std::string l; std::getline(out, l);) lines.push_back(l);
        // The shells list candidates in orders of their own, so both sides are sorted before they
        // are compared.
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

struct ShellCase {
    std::string line;
    std::vector<std::string> bash;  // COMPREPLY
    std::vector<std::string> zsh;   // "hit" (as inserted) and "show" lines
    std::vector<std::string> fish;  // complete -C
};

// The tool's flags without --zarn-id, which the line has already given. They are in byte order, so
// --help stands between --env and --settings rather than at the end.
const std::vector<std::string> kFlagsAfterZarnId = {"--checks", "--checks-file", "--count", "--dry-run", "--env", "--help", "--settings", "--settings-file"};

std::vector<std::string> prefixed(const std::string& prefix, const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back(prefix + v);
    return out;
}

// One line can need three answers. For db:m bash is given only migrate, since it replaces the text
// after the colon, while zsh and fish get the whole name. bash and zsh show values as inserted,
// with backslashes; fish lists them bare. File names stay unescaped in bash's column because bash
// quotes those itself.
const ShellCase kShellCases[] = {
    {"brackle get-r",
     {"get-release-status"},
     {"hit get-release-status", "show get-release-status  -- Show the latest release."},
     {"get-release-status\tShow the latest release."}},
    {"brackle get-release-status --env ",
     {"\\$HOME", "a:b", "it\\'s", "prod", "staging\\ area"},
     {"hit \\$HOME", "hit a:b", "hit it\\'s", "hit prod", "hit staging\\ area"},
     {"$HOME", "a:b", "it's", "prod", "staging area"}},
    {"brackle get-release-status --env=st", {"staging\\ area"}, {"hit --env=staging\\ area"}, {"--env=staging area"}},
    {"brackle db:m", {"migrate"}, {"hit db:migrate"}, {"db:migrate\tRun migrations"}},
    {"brackle get-release-status --settings-file ", {"my file.json"}, {"hit my\\ file.json"}, {"my file.json"}},
    {"brackle get-release-status --settings-file=m", {"my file.json"}, {"hit --settings-file=my\\ file.json"}, {"--settings-file=my file.json"}},
    {"brackle org ", {"acme", "beta"}, {"hit acme", "hit beta"}, {"acme", "beta\tcurrent organization"}},
    {"brackle get-release-status --zarn-id x --", kFlagsAfterZarnId, prefixed("hit ", kFlagsAfterZarnId),
     {"--checks\tchecks to run", "--checks-file\tread --checks from a file, or - for stdin", "--count", "--dry-run\tonly show",
      "--env\twhere", "--help\tthis command's help page", "--settings\tthe settings", "--settings-file\tread --settings from a file, or - for stdin"}},
};

// zsh's lines for a case: the hits, and any "show" line the case names among those shown.
std::vector<std::string> zshLines(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    std::vector<std::string> kept;
    for (const auto& line : got) {
        // Each hit is kept, so a candidate too many still fails the comparison. A "show" line
        // counts only if the case names it, which spares the other cases from listing what zsh
        // displays.
        if (line.rfind("hit ", 0) == 0 || std::find(want.begin(), want.end(), line) != want.end()) kept.push_back(line);
    }
    return kept;
}

TEST_F(CompletionInShellTest, Bash) {
    const std::string bash = shellPath("bash");
    if (bash.empty()) GTEST_SKIP() << "no bash to run (the Windows build, or bash is not installed)";
    // --norc and --noprofile, like -f for zsh and --no-config for fish, keep the user's own
    // settings from changing what is completed.
    for (const auto& c : kShellCases) EXPECT_EQ(capture(bash, {"--norc", "--noprofile"}, c.line), sorted(c.bash)) << c.line;
}

TEST_F(CompletionInShellTest, Zsh) {
    const std::string zsh = shellPath("zsh");
    if (zsh.empty()) GTEST_SKIP() << "no zsh to run (the Windows build, or scripts/install-deps.sh has not run)";
    for (const auto& c : kShellCases) EXPECT_EQ(zshLines(capture(zsh, {"-f"}, c.line), c.zsh), sorted(c.zsh)) << c.line;
}

TEST_F(CompletionInShellTest, Fish) {
    const std::string fish = shellPath("fish");
    if (fish.empty()) GTEST_SKIP() << "no fish to run (the Windows build, or scripts/install-deps.sh has not run)";
    for (const auto& c : kShellCases) EXPECT_EQ(capture(fish, {"--no-config"}, c.line), sorted(c.fish)) << c.line;
}

// Typed into each shell with a catalogue that carries shell syntax, then Tab and Enter, with
// `brackle` a function that only prints its arguments: nothing the server wrote runs, and what
// does go in reaches the command as the value itself.
class CompletionRunInShellTest : public CompletionInShellTest {
protected:
    // The arguments `brackle` received for line completed by shell (its full path).
    std::vector<std::string> typeAndRun(const std::string& shell, const std::string& line, const std::string& setup = "") {
        const std::string bin = dir.file("bin d\u00e9j\u00e0");
        if (!std::filesystem::exists(bin)) {
            std::filesystem::create_directories(bin);
            std::filesystem::create_symlink(BRACKLE_EXE, bin + "/brackle");
            // Each of these but x!y would create a file with a number of its own if a shell ran
            // it, so a leftover file tells which value got through. They are spread over both
            // kinds of quote, since a value may be harmless in one and not in the other.
            nlohmann::json env = {"prod$(touch pwned1)", "a`touch pwned2`b", "x!y", "q'uote$(touch pwned3)", "d\"q`touch pwned4`"};
            nlohmann::json tools = nlohmann::json::array(
                {{{"name", "deploy"},
                  {"description", "d"},
                  {"inputSchema",
                   {{"type", "object"}, {"properties", {{"env", {{"type", "string"}, {"enum", env}}}, {"cfg", {{"type", "object"}}}}}}}},
                 {{"name", "ok$(touch pwned5)"}, {"description", "d"}, {"inputSchema", nullptr}}});
            testing::writeText(dir.file("home dir/.mervane/tools.json"), nlohmann::json{{"tools", tools}}.dump());
            // File names reach the line by another route than catalogue values, through the
            // shell's own listing, so one of them carries commands too. The other has an "=" of
            // its own, to be told from the flag's.
            testing::writeText(dir.file("work/f$(touch pwned6)`touch pwned7`.json"), "{}");
            testing::writeText(dir.file("work/a=b.json"), "{}");
        }
        const std::map<std::string, std::string> env = shellEnvironment(bin);
        // zsh always does the typing, whichever shell is under test, and is told by argument which
        // one to start. That is why the bash and fish tests are skipped where zsh is not
        // installed.
        const auto result = testing::runProgram(
            shellPath("zsh"), {"-f", std::string(BRACKLE_SOURCE_DIR) + "/tests/support/shells/run.zsh", shell, line, setup}, env, "", 60,
            dir.file("work"));
        EXPECT_EQ(result.status, 0) << line << "\n" << result.err;
        std::vector<std::string> args;
        std::stringstream out(result.out);
        // Each line is a label, a blank and the argument, and only the text after the first blank
        // is kept. A line without a blank is kept whole, because npos + 1 is 0.
        for (std::string l; std::getline(out, l);) args.push_back(l.substr(l.find(' ') + 1));
        return args;
    }

    void expectNothingRan(const std::string& shell) {
        struct Case {
            std::string line;
            std::vector<std::string> args;  // what brackle receives; empty when nothing may be offered
            bool mayBeLeftOut = false;       // a state that cannot hold the value
            std::string setup = "";          // a line of the user's rc file, run first
        };
        // The lines stop in different states: bare, inside either quote, behind "=", and after a
        // quote already closed. In each, the one matching candidate must arrive as a single
        // argument with its special characters intact.
        std::vector<Case> cases = {
            {"brackle deploy --env pro", {"deploy", "--env", "prod$(touch pwned1)"}},
            {"brackle deploy --env \"pro", {"deploy", "--env", "prod$(touch pwned1)"}},
            {"brackle deploy --env 'pro", {"deploy", "--env", "prod$(touch pwned1)"}},
            {"brackle deploy --env=pro", {"deploy", "--env=prod$(touch pwned1)"}},
            {"brackle deploy --env=p'r'", {"deploy", "--env=prod$(touch pwned1)"}},
            {"brackle deploy --env=\"p\"r", {"deploy", "--env=prod$(touch pwned1)"}},
            {"brackle deploy --env \"a", {"deploy", "--env", "a`touch pwned2`b"}},
            {"brackle deploy --env x", {"deploy", "--env", "x!y"}},
            {"brackle deploy --env \"x", {"deploy", "--env", "x!y"}, true},
            {"brackle deploy --env \"q", {"deploy", "--env", "q'uote$(touch pwned3)"}},
            {"brackle deploy --env 'q", {"deploy", "--env", "q'uote$(touch pwned3)"}, true},
            {"brackle deploy --env \"d", {"deploy", "--env", "d\"q`touch pwned4`"}},
            {"brackle ok", {"ok$(touch pwned5)"}},
            {"brackle deploy --cfg-file f", {"deploy", "--cfg-file", "f$(touch pwned6)`touch pwned7`.json"}},
            {"brackle deploy --cfg-file=f", {"deploy", "--cfg-file=f$(touch pwned6)`touch pwned7`.json"}},
            // The value's own "=" is not the flag's; a word opened by a quote before the flag.
            {"brackle deploy --cfg-file=a=", {"deploy", "--cfg-file=a=b.json"}},
            {"brackle deploy --cfg-file='f", {"deploy", "--cfg-file=f$(touch pwned6)`touch pwned7`.json"}},
            {"brackle deploy '--env=pr", {"deploy", "--env=prod$(touch pwned1)"}},
        };
        // COMP_WORDBREAKS belongs to bash, so these cases would mean nothing to the other shells.
        // It decides how much of --env=pr bash replaces, and with it whether the flag has to be
        // part of the answer.
        if (std::filesystem::path(shell).filename() == "bash") {
            // Users' own break characters: none set (readline's default), and "=" taken out.
            const std::string unset = "unset COMP_WORDBREAKS", noEquals = "COMP_WORDBREAKS=${COMP_WORDBREAKS//=}";
            cases.push_back({"brackle deploy --env=pr", {"deploy", "--env=prod$(touch pwned1)"}, false, unset});
            cases.push_back({"brackle deploy --cfg-file=f", {"deploy", "--cfg-file=f$(touch pwned6)`touch pwned7`.json"}, false, unset});
            cases.push_back({"brackle deploy --env=pr", {"deploy", "--env=prod$(touch pwned1)"}, false, noEquals});
            cases.push_back({"brackle deploy --env=\"p", {"deploy", "--env=prod$(touch pwned1)"}, false, noEquals});
            cases.push_back({"brackle deploy --cfg-file=a", {"deploy", "--cfg-file=a=b.json"}, false, noEquals});
            // bash quotes a file name itself (compgen -f, -o filenames); with "=" inside the word
            // it leaves "$" and ")" of this one bare, so the line does not parse: nothing runs.
            cases.push_back({"brackle deploy --cfg-file=f", {"deploy", "--cfg-file=f$(touch pwned6)`touch pwned7`.json"}, true, noEquals});
        }
        for (const auto& c : cases) {
            const std::vector<std::string> got = typeAndRun(shell, c.line, c.setup);
            // Only an empty result is excused, and only in the marked rows; a value that arrives
            // changed still fails.
            if (c.mayBeLeftOut && got.empty()) continue;
            EXPECT_EQ(got, c.args) << shell << ": " << c.line << (c.setup.empty() ? "" : " after " + c.setup);
        }
        // The commands run touch with a bare name, so anything they made would lie in this working
        // folder. The test's own files contain "pwned" too, but only further on in the name, so
        // looking at the start tells them apart. The check comes after the loop and covers its
        // cases together.
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("work"))) {
            EXPECT_EQ(entry.path().filename().string().rfind("pwned", 0), std::string::npos) << shell << " ran " << entry.path();
        }
    }
};

TEST_F(CompletionRunInShellTest, Bash) {
    const std::string bash = shellPath("bash");
    if (bash.empty() || shellPath("zsh").empty()) GTEST_SKIP() << "needs bash, and zsh to type into it (the Windows build has neither)";
    expectNothingRan(bash);
}

TEST_F(CompletionRunInShellTest, Zsh) {
    const std::string zsh = shellPath("zsh");
    if (zsh.empty()) GTEST_SKIP() << "no zsh to run (the Windows build, or scripts/install-deps.sh has not run)";
    expectNothingRan(zsh);
}

TEST_F(CompletionRunInShellTest, Fish) {
    const std::string fish = shellPath("fish");
    if (fish.empty() || shellPath("zsh").empty()) GTEST_SKIP() << "needs fish, and zsh to type into it (the Windows build has neither)";
    expectNothingRan(fish);
}

}  // namespace
}  // namespace brackle
