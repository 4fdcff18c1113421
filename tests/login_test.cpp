#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <streambuf>
#include <thread>


#include "auth/credentials_store.h"
#include "auth/signin.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/crypto.h"
#include "support/fake_auth_server.h"
#include "support/fake_http.h"
#include "support/modes.h"
#include "support/test_support.h"

namespace brackle {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

const std::string kSignedInPage = "<!doctype html><p>Brackle CLI is signed in. You can close this tab.";
const std::string kStateMismatch = "state mismatch \u2014 the callback did not come from this login";
const std::string kTimedOut = "timed out waiting for the browser callback or fallback code";

// base64url without padding, written here independently of the code under test.
std::string base64UrlOf(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[v >> shift & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        if (i + 1 < bytes.size()) out += kAlphabet[v >> 6 & 63];
    }
    return out;
}

// S256 of a verifier: the digest (checked against known vectors in crypto_test) in base64url.
std::string s256(const std::string& verifier) { return base64UrlOf(platform::sha256(verifier)); }

bool urlSafe(const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

// The query parameters of a URL, first values.
std::map<std::string, std::string> queryOf(const std::string& url) {
    std::size_t q = url.find('?');
    return q == std::string::npos ? std::map<std::string, std::string>{} : testing::parseForm(url.substr(q + 1));
}

TEST(Pkce, VerifierChallengeAndStateHaveTheirShapes) {
    // RFC 7636, appendix B.
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // RFC 4648 vectors, with the URL-safe letters and no padding.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"},
    };
    for (const auto& [bytes, want] : vectors) EXPECT_EQ(base64Url(bytes), want);

    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto [verifier, challenge] = pkce();
        EXPECT_EQ(verifier.size(), 64u);
        EXPECT_TRUE(urlSafe(verifier)) << verifier;
        EXPECT_EQ(challenge, s256(verifier));
        EXPECT_EQ(challenge.size(), 43u);
        std::string state = randomURLSafe(24);
        EXPECT_EQ(state.size(), 32u);
        EXPECT_TRUE(urlSafe(state)) << state;
        seen.insert(verifier);
        seen.insert(state);
    }
    EXPECT_EQ(seen.size(), 16u) << "random values repeat";
}

TEST(AuthorizationUrl, SortsAndEncodesTheNineParameters) {
    ServerMetadata metadata;
    metadata.authorization = "https://auth.example/authorize?tenant=x";
    EXPECT_EQ(authorizationURL(metadata, "client 1/\xc3\xa9", "http://127.0.0.1:5555/callback", "st~_-.", "ch"),
              "https://auth.example/authorize?tenant=x?brackle_cli_fallback=1&client_id=client+1%2F%C3%A9"
              "&code_challenge=ch&code_challenge_method=S256&org_access=all"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Fcallback&response_type=code&scope=mcp&state=st~_-.");
}

platform::LoopbackRequest callbackRequest(std::vector<std::pair<std::string, std::string>> query) {
    return {"GET", "/callback", std::move(query)};
}

TEST(Callback, AnswersTheBrowserAndDeliversOneResult) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> query;
        int status;
        std::string contentType;
        std::string body;
        std::string code;
        std::string err;  // "" for none
    };
    const std::string plain = "text/plain; charset=utf-8";
    const Case cases[] = {
        {"code and state", {{"code", "c-1"}, {"state", "s-1"}}, 200, "text/html; charset=utf-8", kSignedInPage,
         "c-1", ""},
        {"no code is handed on as empty", {{"state", "s-1"}}, 200, "text/html; charset=utf-8", kSignedInPage, "", ""},
        {"first value counts", {{"state", "s-1"}, {"state", "forged"}, {"code", "c-1"}}, 200,
         "text/html; charset=utf-8", kSignedInPage, "c-1", ""},
        {"wrong state", {{"code", "c-1"}, {"state", "s-2"}}, 400, plain, "state mismatch\n", "", kStateMismatch},
        {"state differs in length", {{"code", "c-1"}, {"state", "s-1 "}}, 400, plain, "state mismatch\n", "",
         kStateMismatch},
        {"no state", {{"code", "c-1"}}, 400, plain, "state mismatch\n", "", kStateMismatch},
        {"error before state", {{"error", "access_denied"}, {"error_description", "no"}, {"state", "forged"}}, 400,
         plain, "authorization failed: access_denied\n", "", "authorization denied: access_denied no"},
        {"error without description", {{"error", "access_denied"}, {"state", "s-1"}}, 400, plain,
         "authorization failed: access_denied\n", "", "authorization denied: access_denied "},
        {"controls in the error", {{"error", "bad\x1b[2J"}, {"error_description", "x\ny\xc2\x85"}}, 400, plain,
         "authorization failed: bad\x1b[2J\n", "", "authorization denied: bad\\x1b[2J x\\ny\\u0085"},
    };
    for (const auto& c : cases) {
        OauthResultQueue queue;
        platform::LoopbackResponse answer = handleCallback(callbackRequest(c.query), "s-1", queue);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.contentType, c.contentType) << c.name;
        EXPECT_EQ(answer.body, c.body) << c.name;
        std::optional<OauthLoginResult> result = queue.tryTake();
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->code, c.code) << c.name;
        EXPECT_EQ(result->err ? result->err->message() : "", c.err) << c.name;
    }
}

TEST(Callback, OnlyTheFirstResultCountsAndLaterRequestsStillGetAnswers) {
    OauthResultQueue queue;
    handleCallback(callbackRequest({{"state", "forged"}}), "s-1", queue);
    platform::LoopbackResponse second = handleCallback(callbackRequest({{"code", "c"}, {"state", "s-1"}}), "s-1", queue);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, kSignedInPage);
    std::optional<OauthLoginResult> result = queue.tryTake();
    ASSERT_TRUE(result && result->err);
    EXPECT_EQ(result->err->message(), kStateMismatch);
    EXPECT_FALSE(queue.tryTake());
}

// A stream whose every read fails, as a broken terminal would.
struct FailingBuffer : std::streambuf {
    int_type underflow() override { throw std::ios_base::failure("input/output error"); }
};

TEST(FallbackReader, TakesOneTrimmedLineAndGivesUpOnBlankOrEnd) {
    struct Case {
        std::string input;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"  abc-123 \r\n", "abc-123"},
        {"abc", "abc"},                          // the input ends without a line end
        {"a b c\nsecond\n", "a b c"},            // one line, taken whole
        {"\xe3\x80\x80" "code\xc2\xa0\n", "code"},  // Unicode blanks count as white space
        {"\n", std::nullopt},
        {" \t\r\ncode\n", std::nullopt},  // a blank line ends the fallback path
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        std::istringstream input(c.input);
        OauthResultQueue queue;
        readFallbackCode(input, queue);
        std::optional<OauthLoginResult> result = queue.tryTake();
        ASSERT_EQ(result.has_value(), c.code.has_value()) << quote(c.input);
        if (result) {
            EXPECT_EQ(result->code, *c.code);
            EXPECT_FALSE(result->err);
        }
    }
    FailingBuffer failing;
    std::istream broken(&failing);
    OauthResultQueue queue;
    readFallbackCode(broken, queue);
    std::optional<OauthLoginResult> result = queue.tryTake();
    ASSERT_TRUE(result && result->err);
    EXPECT_EQ(result->err->message(), "could not read fallback code: read error on standard input");
    ASSERT_NE(result->err->cause(), nullptr);
}

// Runs the wait and returns the code or "error: " and the message.
std::string waitOutcome(const OauthResultQueue& callbacks, const std::string& input, std::chrono::milliseconds timeout) {
    std::istringstream stream(input);
    try {
        return waitForOAuthResult(callbacks, stream, timeout, ReaderEnd::Await);
    } catch (const Error& error) {
        return "error: " + error.message();
    }
}

TEST(Wait, TakesTheFirstSourceOrTimesOut) {
    {
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(waitOutcome(OauthResultQueue(), "", 150ms), "error: " + kTimedOut);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, 150ms);
        EXPECT_LT(took, 5s);
    }
    {
        // A blank line gives up the fallback path; a callback that comes later still counts.
        OauthResultQueue callbacks;
        std::thread browser([callbacks] {
            std::this_thread::sleep_for(50ms);
            deliverResult(callbacks, {"from-browser", std::nullopt});
        });
        EXPECT_EQ(waitOutcome(callbacks, "\n", 10s), "from-browser");
        browser.join();
    }
    {
        OauthResultQueue callbacks;
        EXPECT_EQ(waitOutcome(callbacks, " pasted\r\n", 10s), "pasted");
    }
    {
        OauthResultQueue callbacks;
        deliverResult(callbacks, {"", Error(kStateMismatch)});
        EXPECT_EQ(waitOutcome(callbacks, "", 10s), "error: " + kStateMismatch);
    }
}

TEST(Wait, NeitherSourceHasPriority) {
    int fromFirst = 0;
    for (int i = 0; i < 64; ++i) {
        OauthResultQueue first;
        OauthResultQueue second = first.sibling();
        first.tryPut({"first", std::nullopt});
        second.tryPut({"second", std::nullopt});
        auto taken = OauthResultQueue::takeFirst(first, second, std::chrono::steady_clock::now());
        ASSERT_TRUE(taken);
        if (taken->code == "first") ++fromFirst;
    }
    EXPECT_GT(fromFirst, 0);
    EXPECT_LT(fromFirst, 64);
}

// End to end: the built program against a fake authorization server, with a fake browser first on
// the PATH.
class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        http.start();
        std::filesystem::create_directories(dir.file("browser"));
        // The system's URL opener: xdg-open on Linux, rundll32 on Windows.
        for (const char* opener : {"xdg-open", "rundll32"}) {
            testing::installProbeAs(dir.file("bin"), opener, testing::probeProgram("browser_probe"),
                                    testing::Launcher::Direct);
        }
    }

    testing::ProcessResult login(const std::string& browserMode, const std::string& input = "") {
        return testing::runBrackle({"login"},
                                   {{"PATH", testing::searchPathWith(dir.file("bin"))},
                                    {"HOME", dir.file("home")},
                                    {"BRACKLE_CREDENTIALS", sessionPath()},
                                    {"BRACKLE_MCP_URL", auth.mcpUrl()},
                                    {"BROWSER_PROBE_MODE", browserMode},
                                    {"BROWSER_PROBE_LOG", dir.file("browser")}},
                                   input, 60);
    }

    std::string sessionPath() const { return dir.file("home/.mervane/credentials"); }
    std::string openedUrl() const { return testing::readText(dir.file("browser/url")); }
    std::string callbackAnswers() const { return testing::readText(dir.file("browser/answers")); }

    // Everything login prints up to the closed prompt, for the URL the browser was given.
    std::string promptFor(const std::string& url) const {
        return "Opening your browser to sign in. If it does not open, visit:\n  " + url +
               "\nIf the browser cannot return to the CLI, paste the fallback code shown there and press Enter.\n"
               "Fallback code: \n";
    }

    // Checks the token request against the authorization URL: code, verifier, client, redirect.
    void expectCodeRedeemed(const std::string& code) {
        auto requests = auth.tokenRequests();
        ASSERT_EQ(requests.size(), 1u);
        auto form = requests[0].form;
        auto query = queryOf(openedUrl());
        EXPECT_EQ(form.size(), 5u);
        EXPECT_EQ(form["grant_type"], "authorization_code");
        EXPECT_EQ(form["code"], code);
        EXPECT_EQ(s256(form["code_verifier"]), query["code_challenge"]);
        EXPECT_EQ(form["code_verifier"].size(), 64u);
        EXPECT_EQ(form["client_id"], "client-1");
        EXPECT_EQ(form["redirect_uri"], query["redirect_uri"]);
        EXPECT_EQ(requests[0].authorization, "");
    }

    TempDir dir;
    testing::FakeHttpServer http;
    testing::FakeAuthServer auth{http};
};

TEST_F(SignIn, BrowserCallbackStoresEveryOrganization) {
    Credentials earlier;
    earlier.activeOrganization = "old";
    earlier.organizations["old"] = {"old-access", "", "", {}, ""};
    testing::writeText(sessionPath(), encodeCredentials(earlier));
    testing::setPermissionBits(sessionPath(), 0600);
    testing::FakeTokenAnswer tokens;
    tokens.organizations = {{"beta", "beta-access", "beta-refresh", 3600}, {"acme", "acme-access", "", 0}};
    auth.setTokens(tokens);

    auto result = login("follow");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string url = openedUrl();
    EXPECT_EQ(result.out, promptFor(url) + "Signed in to 2 organizations. Current organization: beta.\n"
                                           "Switch locally with `brackle org <slug>`. Credentials stored in " +
                              sessionPath() + " (mode 0600).\n");

    auto query = queryOf(url);
    EXPECT_EQ(url.rfind(http.url(testing::FakeAuthServer::kAuthorizePath) + "?brackle_cli_fallback=1&client_id=", 0),
              0u)
        << url;
    EXPECT_EQ(query.size(), 9u);
    EXPECT_TRUE(std::regex_match(query["redirect_uri"], std::regex(R"(http://127\.0\.0\.1:\d+/callback)")));
    EXPECT_EQ(query["state"].size(), 32u);
    EXPECT_EQ(query["org_access"], "all");
    EXPECT_EQ(callbackAnswers(), "200 text/html; charset=utf-8\n" + kSignedInPage + "\n---\n");
    expectCodeRedeemed(auth.issuedCodes().at(0));

    // The registration named the same redirect URI the browser was sent back to.
    ASSERT_EQ(auth.registrationRequests().size(), 1u);
    EXPECT_NE(auth.registrationRequests()[0].body.find("\"redirect_uris\":[\"" + query["redirect_uri"] + "\"]"),
              std::string::npos);

    Credentials stored = decodeCredentials(testing::readText(sessionPath()));
    EXPECT_EQ(stored.activeOrganization, "beta");
    EXPECT_EQ(organizationNames(stored), (std::vector<std::string>{"acme", "beta"}));
    EXPECT_EQ(stored.organizations["beta"].accessToken, "beta-access");
    EXPECT_EQ(stored.organizations["beta"].clientId, "client-1");
    EXPECT_EQ(stored.organizations["beta"].issuer, auth.issuer());
    EXPECT_FALSE(stored.organizations["beta"].expiry.isZero());
    EXPECT_TRUE(stored.organizations["acme"].expiry.isZero());
    EXPECT_EQ(stored.accessToken, "access-1");
    testing::expectMode(sessionPath(), 0600);
    EXPECT_EQ(result.out.find("access-"), std::string::npos) << "no token is shown";
}

TEST_F(SignIn, WithoutOrganizationsStoresALegacySessionAndToleratesAReload) {
    auth.setTokens({});
    auto result = login("twice", "\n");  // a blank line gives up only the fallback path
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              promptFor(openedUrl()) + "Signed in. Credentials stored in " + sessionPath() + " (mode 0600).\n");
    // The reload got its own answer; only the first result was redeemed.
    const std::string page = "200 text/html; charset=utf-8\n" + kSignedInPage + "\n---\n";
    EXPECT_EQ(callbackAnswers(), page + page);
    expectCodeRedeemed(auth.issuedCodes().at(0));
    Credentials stored = decodeCredentials(testing::readText(sessionPath()));
    EXPECT_TRUE(stored.organizations.empty());
    EXPECT_EQ(stored.accessToken, "access-1");
    EXPECT_EQ(stored.refreshToken, "refresh-1");
}

TEST_F(SignIn, PastedFallbackCodeIsRedeemedWithTheSameVerifier) {
    auth.acceptCode("pasted-code");
    auto result = login("none", "  pasted-code \r\n");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              promptFor(openedUrl()) + "Signed in. Credentials stored in " + sessionPath() + " (mode 0600).\n");
    expectCodeRedeemed("pasted-code");
}

TEST_F(SignIn, RefusedCallbacksSignNobodyIn) {
    struct Case {
        std::string mode;
        std::string denyError;
        std::string answer;
        std::string err;
        std::size_t tokenRequests;
    };
    const std::string plain = "text/plain; charset=utf-8";
    const Case cases[] = {
        {"wrong-state", "", "400 " + plain + "\nstate mismatch\n\n---\n", kStateMismatch, 0},
        {"follow", "access_denied", "400 " + plain + "\nauthorization failed: access_denied\n\n---\n",
         "authorization denied: access_denied The user said no", 0},
        {"no-code", "", "200 text/html; charset=utf-8\n" + kSignedInPage + "\n---\n",
         "token exchange failed: invalid_grant: the grant was refused", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.denyError);
        Credentials earlier;
        earlier.accessToken = "earlier";
        testing::writeText(sessionPath(), encodeCredentials(earlier));
        auth.denyAuthorization(c.denyError, c.denyError.empty() ? "" : "The user said no");
        const std::size_t tokenRequestsBefore = auth.tokenRequests().size();

        auto result = login(c.mode);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "error: " + c.err + "\n");
        EXPECT_EQ(result.out, promptFor(openedUrl()));
        EXPECT_EQ(callbackAnswers(), c.answer);
        EXPECT_EQ(auth.tokenRequests().size() - tokenRequestsBefore, c.tokenRequests);
        EXPECT_EQ(testing::readText(sessionPath()), encodeCredentials(earlier)) << "the earlier session stays";
    }
}

TEST_F(SignIn, ServerTextReachesTheTerminalEscaped) {
    using testing::FakeAuthServer;
    auth.setDiscoveryAnswer(testing::FakeRawAnswer{
        200, R"({"authorization_endpoint":")" + http.url(FakeAuthServer::kAuthorizePath) + R"(\u001b[2J",)" +
                 R"("token_endpoint":")" + http.url(FakeAuthServer::kTokenPath) + R"(",)" +
                 R"("registration_endpoint":")" + http.url(FakeAuthServer::kRegisterPath) + R"("})"});
    testing::FakeTokenAnswer tokens;
    tokens.organizations = {{"\x1b]0;owned\x07" "acme", "acme-access", "", 0}};
    auth.setTokens(tokens);
    auth.acceptCode("pasted-code");
    auto result = login("none", "pasted-code\n");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("Opening your browser to sign in. If it does not open, visit:\n  " +
                                   http.url(FakeAuthServer::kAuthorizePath) + "\\x1b[2J?brackle_cli_fallback=1&",
                               0),
              0u)
        << result.out;
    EXPECT_NE(result.out.find("Current organization: \\x1b]0;owned\\x07acme.\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
}

TEST_F(SignIn, ServerFailuresBeforeTheBrowserAreWrapped) {
    struct Case {
        std::optional<testing::FakeRawAnswer> discovery, registration;
        std::string err;
    };
    const Case cases[] = {
        {testing::FakeRawAnswer{200, R"({"authorization_endpoint":"http://evil.example/authorize",)"
                                     R"("token_endpoint":"https://a/token"})"},
         std::nullopt,
         "could not discover the authorization server: the authorization server's authorization endpoint must be an "
         "https URL (plain http only for localhost): \"http://evil.example/authorize\""},
        {testing::FakeRawAnswer{500, "{}"}, std::nullopt,
         "could not discover the authorization server: discovery returned HTTP 500 from " +
             http.url(auth.discoveryPath())},
        {std::nullopt, testing::FakeRawAnswer{400, R"({"error":"invalid_client_metadata"})"},
         "client registration failed: registration returned no client_id (HTTP 400)"},
    };
    for (const auto& c : cases) {
        auth.setDiscoveryAnswer(c.discovery);
        auth.setRegistrationAnswer(c.registration);
        auto result = login("follow");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "error: " + c.err + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("browser/url"))) << "no browser was started";
        EXPECT_FALSE(std::filesystem::exists(sessionPath()));
    }
}

}  // namespace
}  // namespace brackle
