#include <gtest/gtest.h>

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
#include "core/error.h"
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

const std::string kSession =
    R"({"active_organization":" beta ","organizations":{"acme":{"access_token":"a","expiry":"0001-01-01T00:00:00Z"},)"
    R"("beta":{"access_token":"b","expiry":"2001-01-01T00:00:00Z","refresh_token":"r","client_id":"c","issuer":"http://127.0.0.1:1"}}})";

const std::vector<std::string> kFirstWords = {"login", "logout", "whoami", "orgs", "org", "upgrade", "skill", "help", "commands", "version"};
const std::vector<std::string> kToolFlags = {"--checks", "--checks-file", "--count", "--dry-run", "--env",
                                             "--settings",   "--settings-file",   "--zarn-id", "--help"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> without(std::vector<std::string> a, const std::vector<std::string>& gone) {
    std::erase_if(a, [&](const std::string& s) { return std::find(gone.begin(), gone.end(), s) != gone.end(); });
    return a;
}

Completion completeWith(const std::vector<std::string>& words, bool withCache = true) {
    const platform::PaddedBytes text(kCache);
    const CatalogForCommand catalog = decodeCatalogSummary(text.view(), words.size() > 1 ? words[0] : "", ToolText::NamesAndDescriptions);
    CompletionSources sources;
    if (withCache) {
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
    const std::vector<std::string> tools = {"db:migrate", "deploy", "get-release-status"};
    const std::vector<std::string> enumValues = {"prod", "staging area", "a:b", "it's", "$HOME"};
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> want;
    };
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
        EXPECT_EQ(got.kind, CompletionKind::Words) << ::testing::PrintToString(c.words);
        EXPECT_EQ(valuesOf(got), c.want) << ::testing::PrintToString(c.words);
    }
}

TEST(CompleteWords, CompanionFlagsTakeFileNames) {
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
    EXPECT_EQ(valuesOf(completeWith({"get-release-status", ""}, false)), std::vector<std::string>{});
}

TEST(CompleteWords, DescriptionsAreOneSafeLine) {
    const Completion first = completeWith({""});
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
    sources.commands = summarizeCommands(catalog.names);
    const std::string got = describe(completeWords(sources, {""}), "t");
    EXPECT_EQ(got, "\\x1b[31m " + std::string(94, 'a') + "\u2026");
}

TEST(SplitLine, ReadsWordsAsEachShellPassesThem) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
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
    EXPECT_NE(ps.find(R"($reply = @(& 'C:\Users\O''Brien\AppData\brackle.exe' --complete powershell )"), std::string::npos) << ps;
    EXPECT_NE(ps.find("-CommandName 'brackle', 'brackle.exe', 'brackle.cmd', 'brackle.ps1'"), std::string::npos);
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
        EXPECT_EQ(run2.out.str(), "");
    }
}

// The built executable's entry point, as the scripts call it.
class CompletionEntryTest : public ::testing::Test {
protected:
    TempDir dir;
    testing::FakeHttpServer http;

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
    };
    const Case cases[] = {
        {"brackle get-release-status --env=st", "words\nstaging\\ area\n"},
        {"brackle get-release-status --env it", "words\nit\\'s\n"},
        {"brackle get-release-status --env $", "words\n\\$HOME\n"},
        {"brackle get-release-status --env \"st", "words\nstaging area\n"},
        {"brackle get-release-status --env \"i", "words\nit's\n"},
        {"brackle get-release-status --env 'i", "words\n"},  // it's cannot be typed inside '...'
        {"brackle db:m", "words\nmigrate\n"},
        {"brackle get-release-status --checks-file=my\\ f", "files\tmy f\n"},
        {"brackle org b", "words\nbeta\n"},
    };
    for (const auto& c : cases) {
        const auto result = complete({"bash", kBashBreaks, c.line});
        EXPECT_EQ(result.status, 0) << c.line;
        EXPECT_EQ(result.out, c.want) << c.line;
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
    EXPECT_EQ(result.out, "words\nacme\nbeta\tcurrent organization\n");
    EXPECT_EQ(complete({"fish", "brackle", "get-release-status", "--count", ""}).out, "words\n1\n2\n");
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
    const std::vector<std::vector<std::string>> lines = {
        {"zsh", "brackle", ""}, {"fish", "brackle", "de"}, {"zsh", "brackle", "help", ""},
        {"bash", kBashBreaks, "brackle db:"}, {"bash", kBashBreaks, "brackle "},
        {"zsh", "brackle", "get-release-status", "--env", ""}, {"zsh", "brackle", "deploy", ""},
    };
    // The cache as another program left it, without an index; then as this program saves it.
    std::vector<std::string> fromCache;
    for (const auto& line : lines) fromCache.push_back(complete(line).out);
    saveCatalog(cachePath(), decodeCatalog(kCache));
    ASSERT_TRUE(std::filesystem::exists(platform::pathFromUtf8(commandIndexPath(cachePath()))));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(complete(lines[i]).out, fromCache[i]) << lines[i].back();
    EXPECT_NE(fromCache[0].find("\ndb:migrate\tRun migrations\n"), std::string::npos);

    // Replaced by an older program, the cache is read again: the index belongs to the file it was made from.
    platform::writeFileAtomic(cachePath(), R"({"tools":[{"name":"fresh_tool","description":"new","inputSchema":null}]})", 0600);
    EXPECT_EQ(complete({"zsh", "brackle", "fr"}).out.find("words\n") , 0u);
    EXPECT_NE(complete({"zsh", "brackle", "fr"}).out.find("\nfresh-tool\tnew\n"), std::string::npos);
    EXPECT_EQ(complete({"zsh", "brackle", ""}).out.find("db:migrate"), std::string::npos);
}

TEST_F(CompletionEntryTest, WithoutAUsableCacheTheBuiltInsAreOffered) {
    const std::string builtIns =
        "words\nlogin\tsign in via browser (MCP OAuth + PKCE)\nlogout\tforget the local session\n"
        "whoami\tshow how you are authenticated\norgs\tlist organizations included in this login\n"
        "org\tswitch locally; does not open the browser\nupgrade\tinstall the current version\n"
        "skill\tprint the Zarn working conventions (the skill)\nhelp\ta command's help page\n"
        "commands\tlist the tool commands\nversion\tprint the version\n";
    for (const std::string& text : {std::string("{\"tools\":["), std::string("{\"tools\":[]}"), std::string()}) {
        if (text.empty()) {
            std::filesystem::remove(cachePath());
        } else {
            testing::writeText(cachePath(), text);
        }
        const auto result = complete({"zsh", "brackle", ""});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, builtIns) << text;
        EXPECT_EQ(result.err, "");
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
        if (std::string_view(BRACKLE_EXE_SUFFIX) == ".exe") return {};
        const char* path = std::getenv("PATH");
        std::stringstream dirs(path == nullptr ? "" : path);
        std::string entry;
        while (std::getline(dirs, entry, testing::kPathListSeparator)) {
            const std::filesystem::path candidate = std::filesystem::path(entry) / name;
            std::error_code error;
            if (!entry.empty() && std::filesystem::is_regular_file(candidate, error)) return candidate.string();
        }
        return {};
    }

    std::vector<std::string> capture(const std::string& shell, const std::vector<std::string>& shellArgs, const std::string& line) {
        const std::string bin = dir.file("bin d\u00e9j\u00e0");
        if (!std::filesystem::exists(bin)) {
            std::filesystem::create_directories(bin);
            std::filesystem::create_symlink(BRACKLE_EXE, bin + "/brackle");
            testing::writeText(dir.file("home dir/.mervane/tools.json"), kCache);
            testing::writeText(dir.file("home dir/.mervane/credentials"), kSession);
            testing::writeText(dir.file("work/my file.json"), "[]");
        }
        std::vector<std::string> args = shellArgs;
        args.push_back(std::string(BRACKLE_SOURCE_DIR) + "/tests/support/shells/capture." +
                       std::filesystem::path(shell).filename().string());
        args.push_back(line);
        const std::map<std::string, std::string> env = {
            {"PATH", bin + ":" + std::getenv("PATH")},
            {"HOME", dir.file("home dir")},
            {"TMPDIR", dir.path()},
            {"TERM", "dumb"},
            {"LANG", "C.UTF-8"},
            {"BRACKLE_CACHE", dir.file("home dir/.mervane/tools.json")},
            {"BRACKLE_CREDENTIALS", dir.file("home dir/.mervane/credentials")},
        };
        const auto result = testing::runProgram(shell, args, env, "", 30, dir.file("work"));
        EXPECT_EQ(result.status, 0) << line << "\n" << result.err;
        std::vector<std::string> lines;
        std::stringstream out(result.out);
        for (std::string l; std::getline(out, l);) lines.push_back(l);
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

const std::vector<std::string> kFlagsAfterZarnId = {"--checks", "--checks-file", "--count", "--dry-run", "--env", "--help", "--settings", "--settings-file"};

std::vector<std::string> prefixed(const std::string& prefix, const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back(prefix + v);
    return out;
}

const ShellCase kShellCases[] = {
    {"brackle get-r",
     {"get-release-status"},
     {"hit get-release-status", "show commands            -- list the tool commands"},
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
        if (line.rfind("hit ", 0) == 0 || std::find(want.begin(), want.end(), line) != want.end()) kept.push_back(line);
    }
    return kept;
}

TEST_F(CompletionInShellTest, Bash) {
    const std::string bash = shellPath("bash");
    if (bash.empty()) GTEST_SKIP() << "no bash to run (the Windows build, or bash is not installed)";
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

}  // namespace
}  // namespace brackle
