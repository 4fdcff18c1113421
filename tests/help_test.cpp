#include <gtest/gtest.h>

#include <sstream>

#include "catalog/catalog_cache.h"
#include "cli/help.h"
#include "core/error.h"
#include "support/test_support.h"

namespace brackle {
namespace {

using testing::TempDir;
using testing::TestRun;

TEST(BuiltInHelp, PrintsEachOfTheTwelvePagesExactly) {
    struct Case {
        std::string name, page;
    };
    const std::string noFlags = "\n\ntakes no flags\n";
    const Case cases[] = {
        {"org", "brackle org\n\nSwitch the active organization locally without signing in again.\n\n  brackle org <slug>\n\n"
                "takes one organization slug; see `brackle orgs`\n"},
        {"orgs", "brackle orgs\n\nList every organization included in the current login; * marks the active one." + noFlags},
        {"login", "brackle login\n\nSign in through the browser using MCP OAuth with PKCE." + noFlags},
        {"logout", "brackle logout\n\nForget the locally stored Mervane session." + noFlags},
        {"whoami", "brackle whoami\n\nShow which credential source is active without printing the credential." + noFlags},
        {"upgrade", "brackle upgrade\n\nInstall the current Mervane CLI with npm." + noFlags},
        {"version", "brackle version\n\nPrint the Mervane CLI version." + noFlags},
        {"--version", "brackle --version\n\nPrint the Mervane CLI version." + noFlags},
        {"commands", "brackle commands\n\nList commands from the cached or server-provided tool catalogue." + noFlags},
        {"--refresh", "brackle --refresh\n\nRefresh the local tool catalogue from Mervane." + noFlags},
        {"skill", "brackle skill\n\nPrint the embedded Brackle working conventions, or install them for coding agents.\n\n"
                  "  brackle skill\n  brackle skill install [--global]\n\n"
                  "skill install flags:\n  --global    install under ~/.claude instead of the current project\n"},
        {"skill install", "brackle skill install\n\nInstall the embedded Mervane working conventions for coding agents.\n\n"
                          "flags:\n  --global    install under ~/.claude instead of the current project\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        EXPECT_TRUE(printBuiltInHelp(out, c.name)) << c.name;
        EXPECT_EQ(out.str(), c.page) << c.name;
    }
    for (const char* name : {"help", "-h", "--help", "Orgs", "skill  install", "skill-install", "", "org "}) {
        std::ostringstream out;
        EXPECT_FALSE(printBuiltInHelp(out, name)) << name;
        EXPECT_EQ(out.str(), "") << name;
    }
}

Catalog sample() {
    Catalog cat;
    for (const char* name : {"list_oauth_connections", "revoke_oauth_connection", "get_release_status", "promote",
                             "help_center", "get-help"}) {
        cat.tools.push_back(Tool{name, "", {}});
    }
    return cat;
}

TEST(UnknownCommand, SuggestsNamesThatContainTheWordOrThatItContains) {
    struct Case {
        std::string word, want;
    };
    const Case cases[] = {
        {"oauth", "unknown command \"oauth\" \xe2\x80\x94 did you mean: list-oauth-connections, revoke-oauth-connection"},
        {"promote-now", "unknown command \"promote-now\" \xe2\x80\x94 did you mean: promote"},
        {"help", "unknown command \"help\" \xe2\x80\x94 did you mean: get-help, help-center"},
        // The typed word is compared as typed: underscores are not turned into hyphens.
        {"oauth_connection", "unknown command \"oauth_connection\" \xe2\x80\x94 run `brackle commands` to list them"},
        {"Promote", "unknown command \"Promote\" \xe2\x80\x94 run `brackle commands` to list them"},
        {"", "unknown command \"\" \xe2\x80\x94 did you mean: get-help, get-release-status, help-center, "
             "list-oauth-connections, promote, revoke-oauth-connection"},
        {"say \"hi\"\\\n", "unknown command \"say \\\"hi\\\"\\\\\\n\" \xe2\x80\x94 run `brackle commands` to list them"},
    };
    for (const auto& c : cases) EXPECT_EQ(unknownCommand(sample(), c.word).message(), c.want) << c.word;

    // A tool name from the server reaches the message as visible escapes, on one line.
    Catalog hostile{{Tool{"promote_\x1b[2J\nerror: forged", "", {}}}};
    EXPECT_EQ(unknownCommand(hostile, "promote").message(),
              "unknown command \"promote\" \xe2\x80\x94 did you mean: promote-\\x1b[2J\\nerror: forged");
}

std::string failureOf(Context& ctx, std::string_view name) {
    try {
        printCommandHelp(ctx, name);
    } catch (const Error& e) {
        return e.message();
    }
    return "(no error)";
}

TEST(CommandHelp, BuiltInPagesNeedNoCatalogue) {
    TempDir dir;
    TestRun run(dir);
    // No cache, no credentials and an endpoint nobody answers: any catalogue load would fail.
    run.ctx.env.set("BRACKLE_MCP_URL", "http://127.0.0.1:1/v1/mcp");
    printCommandHelp(run.ctx, "orgs");
    EXPECT_EQ(run.out.str(), "brackle orgs\n\nList every organization included in the current login; * marks the active "
                             "one.\n\ntakes no flags\n");
    EXPECT_EQ(run.err.str(), "");
}

TEST(CommandHelp, ToolPagesAndUnknownNamesComeFromTheCachedCatalogue) {
    TempDir dir;
    TestRun run(dir);
    run.ctx.env.set("BRACKLE_MCP_URL", "http://127.0.0.1:1/v1/mcp");
    saveCatalog(run.ctx.paths.cache, sample());
    printCommandHelp(run.ctx, "get_release-status");
    EXPECT_EQ(run.out.str(), "get-release-status\n\n\n\ntakes no flags\n");
    EXPECT_EQ(failureOf(run.ctx, "help"), "unknown command \"help\" \xe2\x80\x94 did you mean: get-help, help-center");
    EXPECT_EQ(failureOf(run.ctx, "-h"), "unknown command \"-h\" \xe2\x80\x94 did you mean: get-help");
}

TEST(CommandHelp, EndToEndHelpPrintsWithoutRunningTheCommand) {
    TempDir dir;
    const std::map<std::string, std::string> env = {{"HOME", dir.file("home")},
                                                    {"BRACKLE_MCP_URL", "http://127.0.0.1:1/v1/mcp"}};
    for (const auto& args : std::vector<std::vector<std::string>>{{"help", "login"}, {"login", "--help"}}) {
        const auto result = testing::runBrackle(args, env);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "brackle login\n\nSign in through the browser using MCP OAuth with PKCE.\n\ntakes no flags\n");
        EXPECT_EQ(result.err, "");
    }
    testing::writeText(dir.file("home/.mervane/tools.json"),
                       R"({"tools":[{"name":"get_release_status","description":"Shows it.","inputSchema":{"type":"object",)"
                       R"("properties":{"zarn_id":{"type":"string","description":"The Zarn."}},"required":["zarn_id"]}}]})");
    const auto page = testing::runBrackle({"get-release-status", "--zarn-id", "--help"}, env);
    // The tool path always fetches first, so only the help answers here without a server.
    EXPECT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(page.out, "get-release-status\n\nShows it.\n\nflags:\n  --zarn-id <string>" + std::string(15, ' ') +
                            "The Zarn.  (required)\n");
    const auto unknown = testing::runBrackle({"help", "release"}, env);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "error: unknown command \"release\" \xe2\x80\x94 did you mean: get-release-status\n");
    // Arguments arrive as UTF-8 whatever the system's own form (UTF-16 on Windows), and the error
    // leaves as the same bytes.
    const auto accented = testing::runBrackle({"help", "r\xc3\xa9lease-\xc3\xbc"}, env);
    EXPECT_EQ(accented.status, 1);
    EXPECT_EQ(accented.err, "error: unknown command \"r\xc3\xa9lease-\xc3\xbc\" \xe2\x80\x94 run `brackle commands` to list them\n");
}

}  // namespace
}  // namespace brackle
