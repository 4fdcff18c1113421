#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "auth/credentials_store.h"
#include "auth/signin_wait.h"
#include "cli/dispatch.h"
#include "core/time.h"
#include "core/trace.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "settings/settings.h"
#include "support/dev_control_plane.h"
#include "support/fake_auth_server.h"
#include "support/fake_http.h"
#include "support/fake_mcp_server.h"
#include "support/test_support.h"

namespace brackle {
namespace {

using testing::TempDir;

TEST(TraceUrl, TakesOutCredentialsQueryValuesAndFragments) {
    struct Case {
        std::string url, want;
    };
    const Case cases[] = {
        {"https://h.example/v1/mcp", "https://h.example/v1/mcp"},
        {"http://127.0.0.1:8/callback?code=abc&state=xyz", "http://127.0.0.1:8/callback?code=\u2026&state=\u2026"},
        {"https://user:pa%40ss@h.example:3128/p?secret#frag", "https://\u2026@h.example:3128/p?\u2026#\u2026"},
        {"https://a@b@h.example?x=&y", "https://\u2026@h.example?x=\u2026&\u2026"},
        {"https://user:pa/ss@h.example/p", "https://\u2026@h.example/p"},
        {"http://h.example/p?next=http://u:p@h2", "http://h.example/p?next=\u2026"},
        {"relative/path?token=t", "relative/path?token=\u2026"},
        // Forms that reach the host without "//", and a password holding "?" or "#".
        {"https:/user:pw1@h.example:8/mcp", "https:/\u2026@h.example:8/mcp"},
        {"HTTPS:user:pw2@h.example/mcp", "HTTPS:\u2026@h.example/mcp"},
        {"https://user:pa?ss#3@h.example/p", "https://\u2026@h.example/p"},
        {"user:pw4@h.example/mcp", "user:\u2026@h.example/mcp"},
    };
    for (const auto& c : cases) EXPECT_EQ(traceUrl(c.url), c.want) << c.url;
}

TEST(TraceLine, EveryLineIsOneTerminalSafeLineWithItsTime) {
    std::ostringstream out;
    StreamTraceSink sink(out);
    Trace trace(&sink);
    ASSERT_TRUE(trace);
    trace.line("server says \x1b[2J\nforged: line \xe2\x80\xae");
    const std::string text = out.str();
    EXPECT_EQ(text.rfind("debug: ", 0), 0u);
    EXPECT_NE(text.find("ms server says \\x1b[2J\\nforged: line \\u202e\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_FALSE(Trace::off());
    EXPECT_FALSE(Trace());
    // Cut on a character boundary: "é" is two bytes and stays whole or goes whole.
    EXPECT_EQ(traceText("ab\xc3\xa9" "cd", 3), "ab\u2026");
    EXPECT_EQ(traceText("ab\xc3\xa9" "cd", 4), "ab\xc3\xa9\u2026");
}

TEST(TraceHeaders, ShowsOnlyTheAllowedHeadersCutShort) {
    const platform::HeaderList headers = {
        {"Set-Cookie", "session=cookie-secret"},
        {"content-type", "application/json"},
        {"WWW-Authenticate", "Bearer error=\"invalid_token\""},
        {"Location", "http://127.0.0.1:9/cb?code=code-secret"},
        {"X-Mervane-CLI-Latest", std::string(300, '9')},
        {"Authorization", "Bearer echoed-secret"},
    };
    EXPECT_EQ(platform::traceHeaders(headers), "Content-Type: application/json; X-Mervane-CLI-Latest: " +
                                                   std::string(120, '9') + "\u2026; Location: http://127.0.0.1:9/cb?code=\u2026");
}

TEST(TraceProxy, NamesTheProxyAndItsSourceNeverItsCredentials) {
    std::map<std::string, std::string> vars;
    auto variable = [&vars](const char* name) { return vars.count(name) != 0 ? vars.at(name) : std::string(); };
    EXPECT_EQ(platform::traceEnvironmentProxy("https://h.example/x", variable), "no proxy (none set)");
    vars["HTTPS_PROXY"] = "http://user:pa/ss@proxy.example:3128/";
    EXPECT_EQ(platform::traceEnvironmentProxy("https://h.example/x", variable),
              "proxy proxy.example:3128 (with credentials) from HTTPS_PROXY");
    vars["HTTPS_PROXY"] = "http://us%40er:p%3Ass@proxy.example:3128/";
    EXPECT_EQ(platform::traceEnvironmentProxy("https://h.example/x", variable),
              "proxy proxy.example:3128 (with credentials) from HTTPS_PROXY");
    // Plain http reads only the lower-case name, as libcurl does.
    EXPECT_EQ(platform::traceEnvironmentProxy("http://h.example/x", variable), "no proxy (none set)");
    vars["all_proxy"] = "proxy2:8080";
    EXPECT_EQ(platform::traceEnvironmentProxy("http://h.example/x", variable), "proxy proxy2:8080 from all_proxy");
    vars["NO_PROXY"] = "other.example, .example";
    EXPECT_EQ(platform::traceEnvironmentProxy("https://h.example/x", variable), "no proxy (NO_PROXY names the host)");
    vars["no_proxy"] = "elsewhere";  // the lower-case list is read first, and alone
    EXPECT_EQ(platform::traceEnvironmentProxy("https://h.example/x", variable),
              "proxy proxy.example:3128 (with credentials) from HTTPS_PROXY");
}

TEST(TraceSink, OnlyWhenAskedAndToAFileOnlyItsOwnerReads) {
    TempDir dir;
    std::ostringstream err;
    struct Case {
        std::string value;
        TraceScope scope;
        bool wantSink;
    };
    const std::string file = dir.file("trace dir \xc3\xa9/trace.log");
    std::filesystem::create_directories(platform::pathFromUtf8(dir.file("trace dir \xc3\xa9")));
    const Case cases[] = {
        {"", TraceScope::AnyTarget, false},     {" 0 ", TraceScope::AnyTarget, false},
        {"off", TraceScope::AnyTarget, false},  {"1", TraceScope::AnyTarget, true},
        {"TRUE", TraceScope::AnyTarget, true},  {"1", TraceScope::FileOnly, false},
        {"00", TraceScope::AnyTarget, false},   {"2", TraceScope::AnyTarget, true},
        {"-0", TraceScope::AnyTarget, false},   {"-1", TraceScope::AnyTarget, true},
        {file, TraceScope::FileOnly, true},     {file, TraceScope::AnyTarget, true},
    };
    for (const auto& c : cases) {
        Environment env;
        env.set("MERVANE_DEBUG", c.value);
        EXPECT_EQ(openTraceSink(env, c.scope, err) != nullptr, c.wantSink) << c.value;
    }
    EXPECT_EQ(err.str(), "");
    for (const char* level : {"2", "-1"}) EXPECT_FALSE(platform::pathExists(level)) << level << " was taken for a file's name";
    EXPECT_TRUE(testing::ownerOnly(file) || !testing::accessControlKept());

    // A link planted at the path is not followed, and says so once (not at all for completion).
    const std::string link = dir.file("link.log");
    if (testing::makeSymlink(dir.file("target.log"), link)) {
        Environment env;
        env.set("BRACKLE_DEBUG", link);
        EXPECT_EQ(openTraceSink(env, TraceScope::FileOnly, err), nullptr);
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(openTraceSink(env, TraceScope::AnyTarget, err), nullptr);
        EXPECT_EQ(err.str().rfind("warning: cannot write the debug trace to the file BRACKLE_DEBUG names: open ", 0), 0u)
            << err.str();
        EXPECT_FALSE(platform::pathExists(dir.file("target.log")));
    }
}

TEST(SignInWait, TheTraceTellsWhichEndingCameFirst) {
    std::ostringstream out;
    StreamTraceSink sink(out);
    Trace trace(&sink);
    {
        OauthResultQueue callback;
        std::istringstream input("");
        EXPECT_THROW(waitForOauthResult(callback, input, std::chrono::milliseconds(50), ReaderEnd::Await, trace), Error);
    }
    {
        OauthResultQueue callback;
        std::istringstream input("pasted\n");
        EXPECT_EQ(waitForOauthResult(callback, input, std::chrono::seconds(20), ReaderEnd::Await, trace), "pasted");
    }
    const std::string text = out.str();
    EXPECT_NE(text.find("ms sign-in: the timer ran out first\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ms sign-in: the pasted code came first\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("pasted\n"), std::string::npos) << "the code itself is never traced";
}

// ---- End to end: the built program with the trace on, off, and without the variable.

const std::string kApiKey = "sk/trace+api=key-4711";
const std::string kSessionAccess = "sess-access-7d1e/x+";
const std::string kSessionRefresh = "sess-refresh-93ab/+=";
const std::string kRenewedAccess = "renewed-access-55aa";
const std::string kRenewedRefresh = "renewed-refresh-66bb";
const std::string kPastedCode = "pasted-code-secret-9/+";
const std::string kProxyUser = "proxy-user-x";
const std::string kProxyPassword = "pr0xy/p@ss:w+rd";
const std::string kRedirectCode = "redirect-code-secret";

// Every form in which a secret could reach a log: as it is, percent-encoded as a form or query
// writes it, and in base64 (standard and URL-safe).
std::vector<std::string> formsOf(const std::string& secret) {
    std::string encoded = platform::formEncode({{"k", secret}}).substr(2);
    return {secret, encoded, platform::base64(secret), platform::base64Url(secret)};
}

// Standard error without the trace's lines.
std::string withoutTrace(const std::string& err) {
    std::string out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("debug: ", 0) != 0) out += line + "\n";
    }
    return out;
}

// The trace's lines of standard error.
std::string traceLines(const std::string& err) {
    std::string lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("debug: ", 0) == 0) lines += line + "\n";
    }
    return lines;
}

// Standard output with what differs from run to run (the sign-in URL's state and port) blanked.
std::string steady(std::string out) {
    const std::string lead = "visit:\n  ";
    const std::size_t start = out.find(lead);
    if (start == std::string::npos) return out;
    const std::size_t end = out.find('\n', start + lead.size());
    return out.replace(start + lead.size(), end - start - lead.size(), "<url>");
}

class TraceEndToEnd : public ::testing::Test {
protected:
    TempDir dir;
    testing::FakeHttpServer http;
    testing::FakeMcpServer mcp{http};
    testing::FakeAuthServer auth{http};
    testing::FakeHttpServer proxy;
    testing::FakeHttpServer plain;
    bool programStartsBrowser = false;
    std::map<std::string, std::string> browserEnv;

    void SetUp() override {
        testing::serveDevTools(mcp, kApiKey);
        mcp.setAcceptedTokens({kApiKey, kSessionAccess, kRenewedAccess});
        testing::FakeTokenAnswer tokens;
        tokens.accessToken = kRenewedAccess;
        tokens.refreshToken = kRenewedRefresh;
        auth.setTokens(tokens);
        // An old address of the endpoint that sends the client on, with a code in the new URL.
        http.server().Post("/old/v1/mcp", [](const httplib::Request&, httplib::Response& res) {
            res.status = 307;
            res.set_header("Location", "/v1/mcp?code=" + kRedirectCode + "&state=st4te");
        });
        proxy.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
        http.start();
        proxy.start();
        plain.start();
        std::filesystem::create_directories(platform::pathFromUtf8(dir.file("browser")));
        programStartsBrowser =
            testing::installBrowser(dir.file("opener"), testing::probeProgram("browser_probe"), browserEnv);
    }

    // A profile as users have them, with a blank and letters outside ASCII.
    std::string home() const { return dir.file("J\xc3\xb6rg B\xc3\xbcro"); }
    std::string sessionPath() const { return home() + "/.mervane/credentials"; }
    std::string cachePath() const { return home() + "/.mervane/tools.json"; }

    std::map<std::string, std::string> baseEnv() const {
        return {{"HOME", home()},
                {testing::kTempVariable, dir.path()},
                {"BRACKLE_CREDENTIALS", sessionPath()},
                {"BRACKLE_CACHE", cachePath()},
                {"BRACKLE_MCP_URL", auth.mcpUrl()}};
    }

    void writeSession(const TimePoint& expiry, const std::string& refreshToken) {
        Credentials session;
        session.activeOrganization = "acme";
        session.organizations["acme"] = {kSessionAccess, refreshToken, "client-1", expiry, auth.issuer()};
        testing::writeText(sessionPath(), encodeCredentials(session));
        testing::setPermissionBits(sessionPath(), 0600);
    }

    void clearState() {
        std::error_code ignored;
        std::filesystem::remove_all(platform::pathFromUtf8(home()), ignored);
        std::filesystem::create_directories(platform::pathFromUtf8(home()));
    }

    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;  // added to baseEnv
        std::string input;
        std::function<void()> setUp;             // before each of the three runs
        int wantStatus;
        std::vector<std::string> wantLines;  // parts of trace lines, in the order they come
        bool copyExecutable = false;         // upgrade moves the running executable aside on Windows
    };

    testing::ProcessResult runCase(const Case& c, const std::string* debug) {
        clearState();
        if (c.setUp) c.setUp();
        std::map<std::string, std::string> env = baseEnv();
        for (const auto& [name, value] : c.env) env[name] = value;
        if (debug != nullptr) env["BRACKLE_DEBUG"] = *debug;
        if (!c.copyExecutable) return testing::runBrackle(c.args, env, c.input, 60);
        const std::string copy = dir.file(std::string("self/brackle") + BRACKLE_EXE_SUFFIX);
        std::filesystem::create_directories(platform::pathFromUtf8(dir.file("self")));
        std::filesystem::copy_file(BRACKLE_EXE, copy, std::filesystem::copy_options::overwrite_existing);
        return testing::runProgram(copy, c.args, env, c.input, 60);
    }

    // The secrets this test handed out, and those the fakes made during the runs.
    std::vector<std::string> secrets() const {
        std::vector<std::string> all = {kApiKey,     kSessionAccess, kSessionRefresh, kRenewedAccess,
                                        kRenewedRefresh, kPastedCode, kProxyUser,     kProxyPassword,
                                        kRedirectCode,   kProxyUser + ":" + kProxyPassword};
        for (const auto& code : auth.issuedCodes()) all.push_back(code);
        for (const auto& request : auth.tokenRequests()) {
            for (const char* field : {"code", "code_verifier", "refresh_token"}) {
                auto found = request.form.find(field);
                if (found != request.form.end() && !found->second.empty()) all.push_back(found->second);
            }
        }
        return all;
    }
};

TEST_F(TraceEndToEnd, TellsWhatEachCommandDidAndNeverASecret) {
    const std::string loopback = "http: no proxy (loopback host)";
    const std::string npmBin = dir.file("npm bin");
    testing::installProbeAs(npmBin, "npm", testing::probeProgram("npm_probe"), testing::Launcher::CommandScript);
    platform::createDirectories(dir.file("record"), 0700);
    const std::string proxyUrl = "http://" + kProxyUser + ":" + platform::formEncode({{"k", kProxyPassword}}).substr(2) +
                                 "@127.0.0.1:" + std::to_string(proxy.port());
    auto expired = [this] { writeSession(addSeconds(platform::currentTime(), -600), kSessionRefresh); };
    auto signedIn = [this] { writeSession(TimePoint{}, kSessionRefresh); };
    std::map<std::string, std::string> loginEnv = browserEnv;
    loginEnv["BROWSER_PROBE_LOG"] = dir.file("browser");

    std::vector<Case> cases = {
        {"tool command",
         {"get-release-status", "--zarn-id", "foostg"},
         {{"BRACKLE_API_KEY", kApiKey}},
         "",
         {},
         0,
         {"brackle ", "settings: MCP endpoint " + auth.mcpUrl() + " (BRACKLE_MCP_URL)",
          "settings: session file " + sessionPath() + " (BRACKLE_CREDENTIALS)",
          "settings: cache file", "settings: API key set (BRACKLE_API_KEY)", "mcp: tools/list",
          "token: API key from BRACKLE_API_KEY", "http: POST " + auth.mcpUrl() + " (", loopback, "http: 200 after",
          "Content-Type: application/json", "http: body ", "catalogue: fetched ", "catalogue: cache ",
          "catalogue: command index rebuilt", "catalogue: tool get_release_status found", "mcp: tools/call",
          "http: 200 after", "exit status 0"}},
        {"--refresh",
         {"--refresh"},
         {{"MERVANE_API_KEY", kApiKey}},
         "",
         {},
         0,
         {"settings: API key set (MERVANE_API_KEY)", "token: API key from MERVANE_API_KEY", "catalogue: fetched ",
          "catalogue: cache ", " saved", "exit status 0"}},
        {"commands",
         {"commands"},
         {{"BRACKLE_API_KEY", kApiKey}},
         "",
         {},
         0,
         {"catalogue: cache not used: ", "http: POST", "catalogue: fetched ", "exit status 0"}},
        {"whoami",
         {"whoami"},
         {},
         "",
         signedIn,
         0,
         {"settings: API key not set", "settings: bearer token not set", "exit status 0"}},
        {"expired session refreshed",
         {"get-release-status", "--zarn-id", "foostg"},
         {},
         "",
         expired,
         0,
         {"token: session " + sessionPath() + ", organization acme, expires ",
          "(expired or about to)", "token: session lock taken after ", "token: refreshing the session",
          "http: GET " + http.url("/.well-known/"), "http: POST " + http.url("/oauth/token") + " (",
          "token: refreshed; expires ", "refresh token renewed", "mcp: tools/call", "exit status 0"}},
        {"redirect followed",
         {"get-release-status", "--zarn-id", "foostg"},
         {{"BRACKLE_API_KEY", kApiKey}, {"BRACKLE_MCP_URL", http.url("/old/v1/mcp")}},
         "",
         {},
         0,
         {"http: 307 after", "Location: /v1/mcp?code=\u2026&state=\u2026",
          "http: redirect to " + http.url("/v1/mcp?code=\u2026&state=\u2026") + " followed",
          "http: POST " + http.url("/v1/mcp?code=\u2026&state=\u2026"), "http: 200 after", "exit status 0"}},
        {"proxy with credentials",
         {"get-release-status", "--zarn-id", "foostg"},
         {{"BRACKLE_API_KEY", kApiKey},
          {"BRACKLE_MCP_URL", "https://brackle.example.test/v1/mcp?key=" + kApiKey},
          {"HTTPS_PROXY", proxyUrl}},
         "",
         {},
         1,
         {"settings: MCP endpoint https://brackle.example.test/v1/mcp?key=\u2026 (BRACKLE_MCP_URL)",
          "http: POST https://brackle.example.test/v1/mcp?key=\u2026",
          "proxy 127.0.0.1:" + std::to_string(proxy.port()) + " (with credentials) from HTTPS_PROXY",
          "http: ended after ", "exit status 1"}},
        {"TLS failure",
         {"get-release-status", "--zarn-id", "foostg"},
         {{"BRACKLE_API_KEY", kApiKey}, {"BRACKLE_MCP_URL", "https://127.0.0.1:" + std::to_string(plain.port()) + "/v1/mcp"}},
         "",
         {},
         1,
         {"http: POST https://127.0.0.1:", loopback, "http: CA certificates: ", "http: ended after ", "exit status 1"}},
        {"upgrade",
         {"upgrade"},
         {{"PATH", testing::searchPathWith(npmBin)}, {"FAKE_NPM_RECORD", dir.file("record")}, {"FAKE_NPM_STATUS", "3"}},
         "",
         {},
         1,
         {"upgrade: running ", npmBin, " i -g @direriroz/uvo@latest", "upgrade: npm failed: exit status 3",
          "exit status 1"},
         true},
    };
    if (programStartsBrowser) {
        std::map<std::string, std::string> follow = loginEnv, none = loginEnv;
        follow["BROWSER_PROBE_MODE"] = "follow";
        none["BROWSER_PROBE_MODE"] = "none";
        cases.push_back({"login by callback",
                         {"login"},
                         follow,
                         "",
                         {},
                         0,
                         {"http: GET " + http.url("/.well-known/"), "sign-in: listening on 127.0.0.1 port ",
                          "http: POST " + http.url("/oauth/register"), "sign-in: browser opener started for " +
                              http.url("/oauth/authorize") + "?brackle_cli_fallback=\u2026&client_id=\u2026&code_challenge=\u2026",
                          "sign-in: the browser callback came first", "http: POST " + http.url("/oauth/token"),
                          "exit status 0"}});
        cases.push_back({"login by pasted code",
                         {"login"},
                         none,
                         kPastedCode + "\n",
                         [this] { auth.acceptCode(kPastedCode); },
                         0,
                         {"sign-in: browser opener started", "sign-in: the pasted code came first", "exit status 0"}});
    }

    const std::string on = "1", off = "0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ProcessResult without = runCase(c, nullptr);
        const testing::ProcessResult zero = runCase(c, &off);
        const testing::ProcessResult traced = runCase(c, &on);
        EXPECT_EQ(without.status, c.wantStatus) << without.err;
        // Off is off: the same bytes and status as without the variable.
        EXPECT_EQ(zero.status, without.status);
        EXPECT_EQ(steady(zero.out), steady(without.out));
        EXPECT_EQ(zero.err, without.err);
        // On changes nothing but the added lines.
        EXPECT_EQ(traced.status, without.status);
        EXPECT_EQ(steady(traced.out), steady(without.out));
        EXPECT_EQ(withoutTrace(traced.err), without.err);
        std::size_t at = 0;
        for (const auto& want : c.wantLines) {
            const std::size_t found = traced.err.find(want, at);
            EXPECT_NE(found, std::string::npos) << "missing or out of order: " << want << "\n" << traced.err;
            if (found != std::string::npos) at = found + want.size();
        }
        const std::string trace = traceLines(traced.err);
        for (const auto& secret : secrets()) {
            for (const auto& form : formsOf(secret)) {
                EXPECT_EQ(trace.find(form), std::string::npos) << "secret in the trace: " << form << "\n" << trace;
            }
        }
    }
}

// The mounted key is read in-process here, where its path can be chosen.
TEST_F(TraceEndToEnd, NamesTheMountedKeyNeverItsContents) {
    const std::string key = "mounted-key-contents/+=";
    mcp.setAcceptedTokens({key});
    const std::string keyFile = dir.file("secrets/mcp-key");
    testing::writeText(keyFile, key + "\n");
    Environment env;
    env.set("HOME", home());
    env.set("BRACKLE_CACHE", cachePath());
    env.set("BRACKLE_MCP_URL", auth.mcpUrl());
    env.set("MERVANE_DEBUG", "yes");
    std::istringstream in;
    std::ostringstream out, err;
    Context ctx(Io{in, out, err}, env, MountedKeyPath(keyFile));
    run(ctx, {"--refresh"});
    EXPECT_NE(out.str().find("refreshed: "), std::string::npos);
    EXPECT_NE(err.str().find("settings: mounted key " + keyFile + " present\n"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("token: mounted key " + keyFile + "\n"), std::string::npos) << err.str();
    for (const auto& form : formsOf(key)) EXPECT_EQ(err.str().find(form), std::string::npos) << form;
}

TEST_F(TraceEndToEnd, CompletionTracesOnlyToAFile) {
    testing::runBrackle({"--refresh"}, [&] {
        auto env = baseEnv();
        env["BRACKLE_API_KEY"] = kApiKey;
        return env;
    }());
    auto env = baseEnv();
    env["BRACKLE_DEBUG"] = "1";
    const testing::ProcessResult quiet = testing::runBrackle({"--complete", "bash", "get-rel", ""}, env);
    EXPECT_EQ(quiet.err, "");
    env["BRACKLE_DEBUG"] = dir.file("trace \xc3\xa9.log");
    const testing::ProcessResult toFile = testing::runBrackle({"--complete", "bash", "get-rel", ""}, env);
    EXPECT_EQ(toFile.err, "");
    EXPECT_EQ(toFile.out, quiet.out);
    const std::string written = testing::readText(dir.file("trace \xc3\xa9.log"));
    EXPECT_NE(written.find("debug: "), std::string::npos) << written;
    EXPECT_NE(written.find("exit status 0\n"), std::string::npos) << written;
    EXPECT_TRUE(testing::ownerOnly(dir.file("trace \xc3\xa9.log")) || !testing::accessControlKept());
}

}  // namespace
}  // namespace brackle
