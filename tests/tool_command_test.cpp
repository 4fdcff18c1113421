/*
 * Runs the built brackle program end to end against a fake MCP server and checks its exit status
 * and output, the requests the server saw and the catalogue file left in the cache. The fixture
 * steers each run to the fake server and to a profile in a temporary directory through environment
 * variables. Requests pile up in the server for the length of a test, so tests with several runs
 * compare positions or slices of the list. A raw answer set for a method replaces the development
 * tools' answer until it is cleared.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_cache.h"
#include "catalog/catalog_json.h"
#include "support/dev_control_plane.h"
#include "support/fake_http.h"
#include "support/fake_mcp_server.h"
#include "support/modes.h"
#include "support/test_support.h"

namespace brackle {
namespace {

// A run that reaches the tool asks for the catalogue first; one that stops on the catalogue or on
// its own flag check shows the second list.
const std::vector<std::string> kListThenCall = {"tools/list", "tools/call"};
const std::vector<std::string> kListOnly = {"tools/list"};
// Compared byte for byte with what was sent, so blanks and member order matter here and in
// callBody.
const std::string kListBody = R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})";

// Pastes params in as text without parsing it, so callers must pass compact JSON with the members
// of each object sorted by name, as brackle sends them: "arguments" comes before "name".
std::string callBody(const std::string& params) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + "}";
}

// The built brackle against the development tools on a fake control plane.
class ToolCommandTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::FakeHttpServer http;
    // Built on http, so it must stay declared after it: members are initialised in the order of
    // declaration and destroyed in reverse.
    testing::FakeMcpServer mcp{http};

    // The tools and the key they accept are in place before the server starts, so no run can meet
    // a server without a catalogue.
    void SetUp() override {
        testing::serveDevTools(mcp, testing::kDevApiKey);
        http.start();
    }

    // A profile as users have them, with a blank and letters outside ASCII.
    std::string home() const { return dir.file("J\xc3\xb6rg B\xc3\xbcro"); }
    // Both handed to brackle as BRACKLE_CACHE and read back by the tests, which keeps the two
    // sides on one path.
    std::string cacheFile() const { return home() + "/.mervane/tools.json"; }

    // Runs the program once and waits for its status, output and error text. The paths are the
    // same for each call within a test, so a later run finds the cache an earlier one wrote;
    // GoogleTest builds a new fixture for the next test.
    testing::ProcessResult brackle(const std::vector<std::string>& args, const std::string& input = "") {
        std::map<std::string, std::string> env = {
            {"HOME", home()},
            {"TMPDIR", dir.path()},
            {"BRACKLE_CACHE", cacheFile()},
            {"BRACKLE_CREDENTIALS", home() + "/.mervane/credentials"},
            {"BRACKLE_MCP_URL", mcp.url()},
            {"BRACKLE_API_KEY", testing::kDevApiKey},
        };
        return testing::runBrackle(args, env, input, 30);
    }

    // Oldest request first, so the bodies of the latest run are at the end.
    std::vector<std::string> bodies() const {
        std::vector<std::string> out;
        for (const auto& request : mcp.requests()) out.push_back(request.body);
        return out;
    }
};

// Three runs share one cache: the tool call leaves two requests, commands adds none, and --refresh
// adds one tools/list. The hyphens typed in the command and flag names become the underscores of
// the catalogue on the way out, as in get_release_status and zarn_id.
TEST_F(ToolCommandTest, FetchesTheCatalogueThenCallsTheToolAndPrintsItsJson) {
    auto result = brackle({"get-release-status", "--zarn-id", "foostg"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "{\n"
              "  \"zarn_id\": \"foostg\",\n"
              "  \"environment\": \"staging\",\n"
              "  \"latest_attempt\": {\n"
              "    \"id\": \"dep_d9f8b51861f4\",\n"
              "    \"status\": \"succeeded\",\n"
              "    \"artifact_sha256\": \"9c63cac7c7c8f55c3eb99a9a13ca5554849b6e3384c8860a125bba52d2df2b89\",\n"
              "    \"created_at\": \"2025-06-01T12:00:07Z\"\n"
              "  },\n"
              "  \"preview_url\": \"https://foostg.mervane.app\"\n"
              "}\n");
    EXPECT_EQ(bodies(), (std::vector<std::string>{
                            kListBody, callBody(R"({"arguments":{"zarn_id":"foostg"},"name":"get_release_status"})")}));
    // The key has to go with the catalogue request as well as with the tool call.
    for (const auto& request : mcp.requests()) {
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + testing::kDevApiKey);
    }

    // The fetched catalogue is the cache, private to the user; commands then reads it alone.
    EXPECT_EQ(testing::readText(cacheFile()), encodeCatalog(decodeCatalog(testing::devCatalog())));
    testing::expectMode(cacheFile(), 0600);
    auto listed = brackle({"commands"});
    EXPECT_EQ(listed.out,
              "browser-check\nget-release-status\nlist-oauth-connections\nlist-zarns\npromote\nquery-logs\n"
              "revoke-oauth-connection\nscale-zarn\nset-env-vars\n");
    EXPECT_EQ(mcp.requests().size(), 2u);

    // Fetches again although the cache is already filled, and calls no tool. The nine commands
    // counted are the nine names listed above.
    auto refreshed = brackle({"--refresh"});
    EXPECT_EQ(refreshed.out, "refreshed: 9 commands\n");
    EXPECT_EQ(mcp.methods(), (std::vector<std::string>{"tools/list", "tools/call", "tools/list"}));
}

// Each flag value is converted by the type of its property: "+3" goes out as the number 3, a bare
// --include-debug as true, and --restart takes the word after it as false. JSON values are parsed
// and written again, so blanks vanish and members are sorted. --checks-file with - reads the value
// from standard input.
TEST_F(ToolCommandTest, SendsTypedAndJsonFlagValuesAsJson) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string params;
    };
    const std::vector<Case> cases = {
        {{"query-logs", "--zarn-id", "foo", "--limit", "+3", "--include-debug"}, "",
         R"({"arguments":{"include_debug":true,"limit":3,"zarn_id":"foo"},"name":"query_logs"})"},
        {{"scale_zarn", "--zarn_id=foo", "--replicas=2", "--cpu", "2"}, "",
         R"({"arguments":{"cpu":2,"replicas":2,"zarn_id":"foo"},"name":"scale_zarn"})"},
        {{"scale-zarn", "--zarn-id", "foo", "--cpu", "0.25"}, "",
         R"({"arguments":{"cpu":0.25,"zarn_id":"foo"},"name":"scale_zarn"})"},
        {{"browser-check", "--zarn-id", "foostg", "--url", "https://foostg.mervane.app/", "--checks",
          R"([{"type":"contains_text","text":"Welcome"}])"},
         "",
         R"({"arguments":{"checks":[{"text":"Welcome","type":"contains_text"}],"url":"https://foostg.mervane.app/",)"
         R"("zarn_id":"foostg"},"name":"browser_check"})"},
        {{"browser-check", "--zarn-id", "foostg", "--checks-file", "-"}, R"( [ {"type": "status_code", "status": 200} ] )",
         R"({"arguments":{"checks":[{"status":200,"type":"status_code"}],"zarn_id":"foostg"},"name":"browser_check"})"},
        {{"set-env-vars", "--zarn-id", "foo", "--vars", R"({\"LOG_LEVEL\":\"debug\"})", "--restart", "false"}, "",
         R"({"arguments":{"restart":false,"vars":{"LOG_LEVEL":"debug"},"zarn_id":"foo"},"name":"set_env_vars"})"},
        {{"list-oauth-connections"}, "", R"({"arguments":{},"name":"list_oauth_connections"})"},
    };
    // Number of requests before the current case. Each case adds exactly two, so the third one
    // finds its catalogue request at index 4 and its call at index 5.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        auto result = brackle(c.args, c.input);
        EXPECT_EQ(result.status, 0) << c.args[0] << ": " << result.err;
        EXPECT_NE(result.out, "");
        auto all = bodies();
        // Stops the test when a request is missing, since the lines below index into the list. It
        // also shows that a tool command asks for the catalogue again even though the case before
        // has filled the cache.
        ASSERT_EQ(all.size(), seen + 2);
        EXPECT_EQ(all[seen], kListBody);
        EXPECT_EQ(all[seen + 1], callBody(c.params));
        seen = all.size();
    }
}

// Each case must exit with 1, print nothing on standard output and put the whole message on
// standard error. The methods sent tell where it failed: missing flags are found with the
// catalogue alone, while the malformed deployment id d1 is refused only after the call went out.
TEST_F(ToolCommandTest, ReportsRefusalsAndFailuresAsOneErrorLine) {
    // 1000 characters, more than either limit on quoted answers: the HTTP 500 message keeps the
    // first 400 and the unreadable answer the first 300, each followed by an ellipsis.
    const std::string html = "<html>" + std::string(994, 'x');
    struct Case {
        std::vector<std::string> args;
        std::string rawMethod;  // the method answered with raw, if any
        testing::FakeMcpAnswer raw;
        std::string err;
        // The methods this run alone must add.
        std::vector<std::string> methods;
    };
    const std::vector<Case> cases = {
        {{"promote", "--zarn-id", "foo"}, "", {}, 
         "error: promote is missing required flag(s): --source-artifact-sha256 --source-deployment-id\n\n"
         "The pins come from the staging release receipt:\n"
         "  brackle get-release-status --zarn-id <staging>\n"
         "then pass latest_attempt.id as --source-deployment-id and\n"
         "latest_attempt.artifact_sha256 as --source-artifact-sha256.\n"
         "A human must approve the exact Preview before this command is run.\n",
         kListOnly},
        {{"promote", "--zarn-id", "foo", "--source-deployment-id", "d1", "--source-artifact-sha256", "abc"}, "", {},
         "error: source_deployment_id must name a deployment (dep_...) from the staging receipt\n", kListThenCall},
        {{"list-zarns"}, "tools/call", {500, html, {}, "text/html"},
         "error: control plane returned HTTP 500: " + html.substr(0, 400) + "\u2026\n", kListThenCall},
        {{"list-zarns"}, "tools/call", {200, html, {}, "text/html"},
         "error: unreadable response: " + html.substr(0, 300) + "\u2026\n", kListThenCall},
        {{"list-zarns"}, "tools/list", {401, R"({"error":"invalid_token"})", {}, "application/json; charset=utf-8"},
         "error: control plane returned HTTP 401: {\"error\":\"invalid_token\"}\n", kListOnly},
        {{"list-zarns"}, "tools/list", {200, R"({"result":{"tools":[]}})", {}, "application/json; charset=utf-8"},
         "error: the server offered no tools\n", kListOnly},
    };
    for (const auto& c : cases) {
        // Only the named method is replaced. A case that breaks tools/call still gets the real
        // catalogue and so comes as far as the call.
        if (!c.rawMethod.empty()) mcp.setRawAnswer(c.rawMethod, c.raw);
        // Earlier cases have left their requests in the server; the slice that starts at this
        // count holds just the methods of this run.
        std::size_t before = mcp.requests().size();
        auto result = brackle(c.args);
        EXPECT_EQ(result.status, 1) << c.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        auto methods = mcp.methods();
        EXPECT_EQ(std::vector<std::string>(methods.begin() + static_cast<long>(before), methods.end()), c.methods) << c.err;
        // Gives the method back to the development tools before the next case.
        if (!c.rawMethod.empty()) mcp.setRawAnswer(c.rawMethod, std::nullopt);
    }
}

// A failure reported by the tool differs from a failed request: the tool's text still goes to
// standard output, and only the extra error line and the exit status mark it. Nothing but a JSON
// true in isError counts, so "true" and 1 end with status 0.
TEST_F(ToolCommandTest, AToolThatReportsAFailedRunPrintsItsOutputAndExitsOne) {
    struct Case {
        std::string word;
        std::string result;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"list-zarns", R"({"content":[{"type":"text","text":"zarn not found"}],"isError":true})", 1, "zarn not found\n",
         "error: list-zarns reported a failure\n"},
        // The command is named as the catalogue spells it, whichever form was typed.
        {"list_zarns", R"({"content":[{"type":"text","text":"{\"error\":\"quota\"}"}],"isError":true})", 1,
         "{\n  \"error\": \"quota\"\n}\n", "error: list-zarns reported a failure\n"},
        {"list-zarns", R"({"content":[{"type":"image","data":"iVBOR"}],"isError":true})", 1,
         "{\n  \"content\": [\n    {\n      \"type\": \"image\",\n      \"data\": \"iVBOR\"\n    }\n  ],\n"
         "  \"isError\": true\n}\n",
         "error: list-zarns reported a failure\n"},
        {"list-zarns", R"({"content":[{"type":"text","text":"[]"}],"isError":false})", 0, "[]\n", ""},
        {"list-zarns", R"({"content":[{"type":"text","text":"[]"}]})", 0, "[]\n", ""},
        {"list-zarns", R"({"content":[{"type":"text","text":"[]"}],"isError":"true"})", 0, "[]\n", ""},
        {"list-zarns", R"({"content":"[]","isError":1})", 0, "{\n  \"content\": \"[]\",\n  \"isError\": 1\n}\n", ""},
    };
    for (const auto& c : cases) {
        // Wraps the result in the envelope of a JSON-RPC answer, with the id 1 that brackle sends.
        // Each pass overwrites the answer of the one before, so a single reset after the loop is
        // enough. tools/list is left alone, because brackle needs the catalogue to know the
        // command.
        mcp.setRawAnswer("tools/call", testing::FakeMcpAnswer{200, R"({"jsonrpc":"2.0","id":1,"result":)" + c.result + "}", {}, "application/json"});
        auto result = brackle({c.word});
        EXPECT_EQ(result.status, c.status) << c.result;
        EXPECT_EQ(result.out, c.out) << c.result;
        EXPECT_EQ(result.err, c.err) << c.result;
    }
    mcp.setRawAnswer("tools/call", std::nullopt);
}

TEST_F(ToolCommandTest, LargeCataloguesArriveCompressed) {
    mcp.setCatalog(testing::generatedCatalog(50));  // about 170 KB of JSON
    // The echoed arguments show what reached the server: param_3 comes back as the number 7, not
    // as the string "7".
    mcp.setToolHandler(testing::echoToolResult);
    auto result = brackle({"bench-tool-0050", "--param-1", "a", "--param-2", "b", "--param-3", "7"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "{\n  \"tool\": \"bench_tool_0050\",\n  \"arguments\": {\n    \"param_1\": \"a\",\n"
              "    \"param_2\": \"b\",\n    \"param_3\": 7\n  },\n  \"ok\": true\n}\n");
    // The next line reads the first request, which has to exist.
    ASSERT_FALSE(mcp.requests().empty());
    EXPECT_NE(mcp.requests()[0].header("Accept-Encoding").find("gzip"), std::string::npos);
    // The run gets two answers, one for the catalogue and one for the call, and just one of them
    // may be compressed.
    EXPECT_EQ(mcp.compressedAnswers(), 1);
    // The cache holds the catalogue as encoded JSON text, not the compressed bytes that came over
    // the wire.
    EXPECT_EQ(testing::readText(cacheFile()), encodeCatalog(decodeCatalog(testing::generatedCatalog(50))));
}

TEST_F(ToolCommandTest, PrintsTheVersionNoticeOncePerCommand) {
    const std::string notice =
        "\nnotice: brackle 0.4.10 is outdated; %s is current.\n"
        "  Update with:  npm i -g @direriroz/uvo@latest\n  Or run:       brackle upgrade\n\n";
    // Works on a copy, so the template keeps its %s for the second use.
    auto expected = [&](const std::string& version) {
        std::string text = notice;
        return text.replace(text.find("%s"), 2, version);
    };
    // Without a method the version goes out with both answers of the run. Comparing the whole
    // error text makes a second notice fail the test.
    mcp.setLatestVersion("0.5.0");
    auto both = brackle({"list-zarns"});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.err, expected("0.5.0"));

    // Only the second response names a newer version: the notice still comes, once.
    mcp.setLatestVersion("0.4.10", "tools/list");
    // The catalogue answer names the running version, 0.4.10, which gives no notice. The call
    // answer counts as newer despite its leading v and pre-release suffix, and is printed just as
    // the server spelled it.
    mcp.setLatestVersion("v0.4.11-rc.1", "tools/call");
    auto second = brackle({"list-zarns"});
    EXPECT_EQ(second.err, expected("v0.4.11-rc.1"));
    // The notice goes to standard error and must not displace the tool's output.
    EXPECT_NE(second.out, "");
}

}  // namespace
}  // namespace brackle
