#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "auth/credentials_store.h"
#include "auth/login.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/crypto.h"
#include "platform/dirs.h"
#include "platform/process.h"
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

// S256 of a verifier: the digest and base64url, both checked against known vectors in crypto_test.
std::string s256(const std::string& verifier) { return platform::base64Url(platform::sha256(verifier)); }

// The query parameters of a URL, first values.
std::map<std::string, std::string> queryOf(const std::string& url) {
    std::size_t q = url.find('?');
    return q == std::string::npos ? std::map<std::string, std::string>{} : testing::parseForm(url.substr(q + 1));
}

TEST(OpenBrowser, TheOpenerComesFromTheSystemNotFromTheSearchPath) {
    const std::vector<std::string> command = platform::urlOpenerCommand("https://example.test/a?b=c");
    ASSERT_FALSE(command.empty());
    EXPECT_EQ(command.back(), "https://example.test/a?b=c");
    // A bare name would be looked up on PATH, where a folder others can write to may come first.
    if (auto own = testing::systemProgramPath("rundll32")) {
        EXPECT_EQ(command, (std::vector<std::string>{*own, "url.dll,FileProtocolHandler", "https://example.test/a?b=c"}));
    }
}

TEST(AuthorizationUrl, SortsAndEncodesTheNineParameters) {
    ServerMetadata metadata;
    metadata.authorization = "https://auth.example/authorize?tenant=x";
    EXPECT_EQ(authorizationUrl(metadata, "client 1/\xc3\xa9", "http://127.0.0.1:5555/callback", "st~_-.", "ch"),
              "https://auth.example/authorize?tenant=x?brackle_cli_fallback=1&client_id=client+1%2F%C3%A9"
              "&code_challenge=ch&code_challenge_method=S256&org_access=all"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Fcallback&response_type=code&scope=mcp&state=st~_-.");
}

// End to end: the built program against a fake authorization server, with a fake browser where
// the program looks for the system's URL opener.
class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        http.start();
        std::filesystem::create_directories(platform::pathFromUtf8(dir.file("browser")));
        programStartsBrowser =
            testing::installBrowser(dir.file("opener"), testing::probeProgram("browser_probe"), browserEnv);
    }

    testing::ProcessResult login(const std::string& browserMode, const std::string& input = "") {
        const std::map<std::string, std::string> probeEnv = {{"BROWSER_PROBE_MODE", browserMode},
                                                             {"BROWSER_PROBE_LOG", dir.file("browser")}};
        std::map<std::string, std::string> env = browserEnv;
        env.insert(probeEnv.begin(), probeEnv.end());
        env.insert({{"HOME", dir.file("home")}, {"BRACKLE_CREDENTIALS", sessionPath()}, {"BRACKLE_MCP_URL", auth.mcpUrl()}});
        // Where the system's own opener runs, the user opens the printed URL in the browser.
        std::thread user;
        auto onOutput = [&](const std::string& out) {
            const std::string lead = "visit:\n  ";
            const std::size_t start = out.find(lead);
            const std::size_t end = start == std::string::npos ? start : out.find('\n', start + lead.size());
            if (programStartsBrowser || user.joinable() || end == std::string::npos) return;
            const std::string url = out.substr(start + lead.size(), end - start - lead.size());
            user = std::thread([this, url, probeEnv] {
                testing::runProgram(testing::probeProgram("browser_probe"), {url}, probeEnv, "", 30);
            });
        };
        testing::ProcessResult result = testing::runBrackle({"login"}, env, input, 60, "", onOutput);
        if (user.joinable()) user.join();
        return result;
    }

    // What puts the fake browser where the program looks for the system's URL opener, if anything can.
    std::map<std::string, std::string> browserEnv;
    bool programStartsBrowser = false;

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
