/*
 * Exercises discovery, client registration, token exchange and refresh over real HTTP against a
 * fake authorization server on the loopback. discoverServer yields the ServerMetadata that
 * registerClient and exchange take, while refreshAccessToken runs discovery itself. Tests
 * therefore tend to discover first and only then swap in the answer they want to examine. The fake
 * records requests, so a test can check what was sent as well as what was made of the answer.
 * Failures are compared by message, where "(no error)" stands for a call that did not throw.
 */
#include <gtest/gtest.h>

#include "auth/auth_client.h"
#include "core/error.h"
#include "core/time.h"
#include "platform/clock.h"
#include "support/fake_auth_server.h"
#include "support/test_support.h"

namespace brackle {
namespace {

using testing::FakeAuthServer;
using testing::FakeRawAnswer;

// A context whose MCP URL leads to a fake authorization server on the loopback.
struct AuthFixture {
    // Members are constructed in the order they are declared. run is built from dir and auth from
    // http, so each must stay below the one it uses.
    testing::TempDir dir;
    testing::TestRun run{dir};
    testing::FakeHttpServer http;
    FakeAuthServer auth{http};
    AuthFixture() {
        http.start();
        run.ctx.env.set("BRACKLE_MCP_URL", auth.mcpUrl());
    }
    // Each call asks the fake again, which lets a test change the discovery answer and see the
    // effect on the next call. A test that counts requests should keep the result instead of
    // calling twice.
    ServerMetadata metadata() { return discoverServer(run.ctx); }
};

using testing::messageOf;

// Seconds from now until when, as a double; for checking computed expiries.
double secondsUntil(const TimePoint& when) {
    // The whole seconds are subtracted before the conversion to double, so large Unix times lose
    // no precision. The callers compare with a tolerance, because time passes between the answer
    // and the check.
    TimePoint now = platform::currentTime();
    return static_cast<double>(when.unixSeconds - now.unixSeconds) + (when.nanos - now.nanos) / 1e9;
}

TEST(DiscoveryUrl, DropsKnownSuffixesByPlainTextTests) {
    const std::string wellKnown = "/.well-known/oauth-authorization-server/v1/apps-mcp";
    struct Case {
        const char* mcp;
        std::string want;
    };
    // The suffixes are tried once each, in the order /v1/mcp, /mcp, then a single slash. So
    // /mcp/v1/mcp loses /v1/mcp and then /mcp, leaving the bare host, while /v1/mcp/ loses only
    // its slash, since the longer suffixes have had their turn by then. A query string hides the
    // suffix, because the test looks at the end of the whole text and not at the path. A bare /mcp
    // leaves nothing in front of the well-known path.
    const Case cases[] = {
        {"https://api.example:8443/v1/mcp", "https://api.example:8443" + wellKnown},
        {"https://api.example/api/mcp", "https://api.example/api" + wellKnown},
        {"https://api.example/v1/mcp/", "https://api.example/v1/mcp" + wellKnown},
        {"https://api.example/v1/mcp?tenant=a", "https://api.example/v1/mcp?tenant=a" + wellKnown},
        {"https://api.example/mcp/v1/mcp", "https://api.example" + wellKnown},
        {"https://api.example/other/", "https://api.example/other" + wellKnown},
        {"https://api.example/mcp/", "https://api.example/mcp" + wellKnown},
        {"/mcp", wellKnown},
        {"/v1/mcp", wellKnown},
    };
    for (const auto& c : cases) EXPECT_EQ(discoveryUrl(c.mcp), c.want) << c.mcp;
}

TEST(DiscoverServer, ReadsTheMetadataWithAPlainGet) {
    AuthFixture f;
    ServerMetadata metadata = f.metadata();
    EXPECT_EQ(metadata.issuer, f.auth.issuer());
    EXPECT_EQ(metadata.authorization, f.http.url(FakeAuthServer::kAuthorizePath));
    EXPECT_EQ(metadata.token, f.http.url(FakeAuthServer::kTokenPath));
    EXPECT_EQ(metadata.registration, f.http.url(FakeAuthServer::kRegisterPath));
    auto requests = f.auth.discoveryRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // Discovery must go out without a credential, as it also runs before anyone has signed in.
    EXPECT_EQ(requests[0].header("Authorization"), "");
}

TEST(DiscoverServer, FollowsTheMcpUrlsBasePath) {
    testing::TempDir dir;
    testing::TestRun run(dir);
    testing::FakeHttpServer http;
    // The second argument puts the fake's issuer and its discovery document under /api, which is
    // what remains of /api/mcp once /mcp is cut.
    FakeAuthServer auth(http, "/api");
    http.start();
    run.ctx.env.set("BRACKLE_MCP_URL", http.url("/api/mcp"));
    EXPECT_EQ(discoverServer(run.ctx).issuer, http.url("/api"));
}

TEST(DiscoverServer, Failures) {
    AuthFixture f;
    const std::string url = f.http.url(f.auth.discoveryPath());
    struct Case {
        FakeRawAnswer answer;
        std::string want;  // "" when any reader error will do
    };
    // Only status 200 will do: 201 is refused although its body is complete. A missing endpoint
    // and an empty one give the same message. A wrong type, a page of HTML or an array fails while
    // the body is read, and that wording is left open.
    const Case cases[] = {
        {{201, R"({"authorization_endpoint":"a","token_endpoint":"t"})"}, "discovery returned HTTP 201 from " + url},
        {{204, ""}, "discovery returned HTTP 204 from " + url},
        {{500, "oops"}, "discovery returned HTTP 500 from " + url},
        {{200, R"({"authorization_endpoint":"a"})"}, "discovery document is missing endpoints"},
        {{200, R"({"authorization_endpoint":"","token_endpoint":"t"})"}, "discovery document is missing endpoints"},
        {{200, R"({"authorization_endpoint":"a","token_endpoint":5})"}, ""},
        {{200, "<html>"}, ""},
        {{200, "[]"}, ""},
    };
    for (const auto& c : cases) {
        f.auth.setDiscoveryAnswer(c.answer);
        std::string message = messageOf([&] { f.metadata(); });
        if (c.want.empty()) {
            EXPECT_NE(message, "(no error)") << c.answer.body;
        } else {
            EXPECT_EQ(message, c.want) << c.answer.body;
        }
    }
}

TEST(DiscoverServer, ReadsOnlyTheFirstJsonValueAndNeedsNoRegistration) {
    AuthFixture f;
    // The text after the closing brace is not valid JSON, so a reader that insisted on consuming
    // the whole body would fail here. The absent registration endpoint and issuer come back as
    // empty strings, not as errors.
    f.auth.setDiscoveryAnswer(FakeRawAnswer{
        200, R"({"authorization_endpoint":"https://a/auth","token_endpoint":"https://a/token","x":[1]} trailing {)"});
    ServerMetadata metadata = f.metadata();
    EXPECT_EQ(metadata.token, "https://a/token");
    EXPECT_EQ(metadata.registration, "");
    EXPECT_EQ(metadata.issuer, "");
    // Without a registration endpoint the registration request fails in the HTTP client.
    EXPECT_THROW(registerClient(f.run.ctx, metadata, "http://127.0.0.1:1/callback"), Error);
}

TEST(DiscoverServer, RefusesEndpointsThatWouldCarryCredentialsInTheClear) {
    AuthFixture f;
    // The quotes belong to the value, because these strings are pasted into the discovery document
    // as raw JSON.
    const std::string https = R"("https://a/x")";
    struct Case {
        std::string authorization, token, registration, want;
    };
    const Case cases[] = {
        {https, R"("http://evil.example/token")", https,
         R"(the authorization server's token endpoint must be an https URL (plain http only for localhost): "http://evil.example/token")"},
        {https, https, R"("http://evil.example/register")",
         R"(the authorization server's registration endpoint must be an https URL (plain http only for localhost): "http://evil.example/register")"},
        // Only sign-in sends anyone to the authorization endpoint; it checks that one itself.
        {R"("http://evil.example/authorize")", https, https, "(no error)"},
        {https, R"("ftp://127.0.0.1/token")", https,
         R"(the authorization server's token endpoint must be an https URL (plain http only for localhost): "ftp://127.0.0.1/token")"},
        {R"("http://localhost:9/a")", R"("http://127.0.0.1:9/t")", R"("http://[::1]:9/r")", "(no error)"},
    };
    for (const auto& c : cases) {
        f.auth.setDiscoveryAnswer(FakeRawAnswer{200, R"({"authorization_endpoint":)" + c.authorization +
                                                         R"(,"token_endpoint":)" + c.token +
                                                         R"(,"registration_endpoint":)" + c.registration + "}"});
        EXPECT_EQ(messageOf([&] { f.metadata(); }), c.want);
    }
    // Nor is a document asked for over plain http from another host: it is where the token endpoint comes from.
    f.run.ctx.env.set("BRACKLE_MCP_URL", "http://example.invalid/v1/mcp");
    // Names under .invalid never resolve, so a request that was really sent would end in a
    // transport message. This exact text shows that the URL was refused before any attempt to
    // connect.
    EXPECT_EQ(messageOf([&] { f.metadata(); }),
              "the MCP endpoint must be an https URL (plain http only for localhost) \u2014 check BRACKLE_MCP_URL");
}

TEST(DiscoverServer, TransportFailureIsTheClientsError) {
    testing::TempDir dir;
    testing::TestRun run(dir);
    run.ctx.env.set("BRACKLE_MCP_URL", "http://127.0.0.1:1/v1/mcp");
    std::string message = messageOf([&] { discoverServer(run.ctx); });
    // Only the start is pinned, as the rest comes from the transport and can differ between
    // systems. rfind with position 0 tests for a prefix without searching further.
    EXPECT_EQ(message.rfind("GET http://127.0.0.1:1/.well-known/oauth-authorization-server/v1/apps-mcp: ", 0), 0u)
        << message;
}

TEST(RegisterClient, PostsTheCanonicalRequest) {
    AuthFixture f;
    f.auth.setClientId("client-xyz");
    EXPECT_EQ(registerClient(f.run.ctx, f.metadata(), "http://127.0.0.1:5555/callback"), "client-xyz");
    auto requests = f.auth.registrationRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The body is compared as text, so the alphabetical key order and the lack of spaces count
    // too. The redirect URI goes in unchanged as the only entry of its list. The method "none"
    // registers a client that has no secret, which is why later token requests identify it by
    // client_id alone.
    EXPECT_EQ(requests[0].body,
              R"({"client_name":"Brackle CLI","grant_types":["authorization_code","refresh_token"],)"
              R"("redirect_uris":["http://127.0.0.1:5555/callback"],"response_types":["code"],)"
              R"("token_endpoint_auth_method":"none"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), "");
}

TEST(RegisterClient, StatusIsNotLookedAtOnlyTheClientId) {
    AuthFixture f;
    // Discovery runs once up front, so only the registration answer differs between the calls
    // below.
    ServerMetadata metadata = f.metadata();
    // A client_id is enough for success, even with status 400. The status matters only in the
    // message given when no id came.
    f.auth.setRegistrationAnswer(FakeRawAnswer{400, R"({"client_id":"despite-400"})"});
    EXPECT_EQ(registerClient(f.run.ctx, metadata, "http://127.0.0.1:1/callback"), "despite-400");
    f.auth.setRegistrationAnswer(FakeRawAnswer{400, R"({"error":"invalid_redirect_uri"})"});
    EXPECT_EQ(messageOf([&] { registerClient(f.run.ctx, metadata, "x"); }),
              "registration returned no client_id (HTTP 400)");
    // An empty client_id counts as absent, so a 201 that carries one still fails.
    f.auth.setRegistrationAnswer(FakeRawAnswer{201, R"({"client_id":""})"});
    EXPECT_EQ(messageOf([&] { registerClient(f.run.ctx, metadata, "x"); }),
              "registration returned no client_id (HTTP 201)");
    // A client_id of the wrong type is an error too, not an id turned into text. Its wording is
    // left open.
    f.auth.setRegistrationAnswer(FakeRawAnswer{201, R"({"client_id":7})"});
    EXPECT_THROW(registerClient(f.run.ctx, metadata, "x"), Error);
}

TEST(Exchange, PostsAFormAndBuildsOneCredentialPerOrganization) {
    AuthFixture f;
    testing::FakeTokenAnswer answer;
    answer.accessToken = "user-access";
    answer.refreshToken = "user-refresh";
    answer.expiresIn = 3600;
    // The fields are slug, access token, refresh token and lifetime in seconds. Slugs are trimmed,
    // so " beta " is stored as beta. An entry with a blank slug or an empty access token is
    // dropped. Of the two acme entries the later one replaces the earlier whole, so its empty
    // refresh token wins over r1 and is not merged with it.
    answer.organizations = {
        {" beta ", "beta-access", "beta-refresh", 600},
        {"   ", "blank-slug-access", "x", 600},
        {"empty", "", "empty-refresh", 600},
        {"acme", "acme-first", "r1", 0},
        {"acme", "acme-second", "", -5},
    };
    f.auth.setTokens(answer);
    f.auth.acceptCode("the-code");
    ServerMetadata metadata = f.metadata();
    // The client id kept in the credentials is read from the form itself. When the name occurs
    // twice the first value counts, so cid is stored with the session and with each organization.
    Credentials session = exchange(f.run.ctx, metadata,
                                   {{"grant_type", "authorization_code"},
                                    {"code", "the-code"},
                                    {"code_verifier", "v"},
                                    {"client_id", "cid"},
                                    {"redirect_uri", "http://127.0.0.1:9/callback"},
                                    {"client_id", "ignored second value"}});

    auto requests = f.auth.tokenRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].authorization, "");
    EXPECT_EQ(requests[0].form.at("redirect_uri"), "http://127.0.0.1:9/callback");
    EXPECT_EQ(requests[0].form.at("code"), "the-code");

    EXPECT_EQ(session.accessToken, "user-access");
    EXPECT_EQ(session.refreshToken, "user-refresh");
    EXPECT_EQ(session.clientId, "cid");
    EXPECT_EQ(session.issuer, f.auth.issuer());
    // Five seconds of tolerance cover the time between the server's answer and this check.
    EXPECT_NEAR(secondsUntil(session.expiry), 3600, 5);
    // The first stored slug is active, even though a later entry replaced its credential.
    EXPECT_EQ(session.activeOrganization, "beta");
    // The names come back sorted, although beta arrived first.
    ASSERT_EQ(organizationNames(session), (std::vector<std::string>{"acme", "beta"}));
    const auto& beta = session.organizations.at("beta");
    EXPECT_EQ(beta.accessToken, "beta-access");
    EXPECT_EQ(beta.refreshToken, "beta-refresh");
    EXPECT_EQ(beta.clientId, "cid");
    EXPECT_EQ(beta.issuer, f.auth.issuer());
    EXPECT_NEAR(secondsUntil(beta.expiry), 600, 5);
    const auto& acme = session.organizations.at("acme");
    EXPECT_EQ(acme.accessToken, "acme-second");
    EXPECT_EQ(acme.refreshToken, "");
    // The lifetime of -5 ends up as a zero expiry, meaning none is known. A time five seconds ago
    // would make the new token look expired at once.
    EXPECT_TRUE(acme.expiry.isZero());
}

TEST(Exchange, AnswerWithoutUsableOrganizationsIsTheLegacyForm) {
    AuthFixture f;
    // Each entry is unusable in its own way: an empty slug, a null, and an empty access token.
    // They are skipped without an error, and the text after the closing brace is ignored as in
    // discovery.
    f.auth.setTokenAnswer(FakeRawAnswer{
        200, R"({"access_token":"a","organization_tokens":[{"org_slug":"","access_token":"x"},null,)"
             R"({"org_slug":"o","access_token":""}]} and then some)"});
    // This form has no client_id and the answer no expires_in, so both end up empty in the
    // credentials.
    Credentials session = exchange(f.run.ctx, f.metadata(), {{"grant_type", "refresh_token"}});
    EXPECT_EQ(session.accessToken, "a");
    EXPECT_EQ(session.clientId, "");
    EXPECT_TRUE(session.expiry.isZero());
    EXPECT_TRUE(session.organizations.empty());
    EXPECT_EQ(session.activeOrganization, "");
}

TEST(Exchange, Failures) {
    AuthFixture f;
    ServerMetadata metadata = f.metadata();
    struct Case {
        FakeRawAnswer answer;
        std::string want;  // "" when any reader error will do
    };
    // An error field is looked at first and wins even with status 200 and an access_token beside
    // it; without a description the colon and space remain. Next, a missing or empty access_token
    // is reported with the status. expires_in must be an integer that fits, so "3600", 3600.5, 1e3
    // and a 20-digit number all fail. Long server text is cut at 300 characters counted before
    // escaping: in the long case, 11 characters precede the first c, 289 of the c's follow, and an
    // ellipsis ends it.
    const Case cases[] = {
        {{400, R"({"error":"invalid_grant","error_description":"code expired"})"}, "invalid_grant: code expired"},
        {{400, R"({"error":"invalid_grant"})"}, "invalid_grant: "},
        {{200, R"({"error":"slow_down","error_description":"d","access_token":"t"})"}, "slow_down: d"},
        // Server text stays on the one error line, cut like other server text.
        {{400, R"({"error":"bad\u001b]0;x\u0007","error_description":"a\nerror: b )" + std::string(400, 'c') + R"("})"},
         "bad\\x1b]0;x\\x07: a\\nerror: b " + std::string(289, 'c') + "\u2026"},
        {{200, R"({})"}, "token endpoint returned no access_token (HTTP 200)"},
        {{503, R"({"access_token":""})"}, "token endpoint returned no access_token (HTTP 503)"},
        {{200, R"({"access_token":"t","expires_in":"3600"})"}, ""},
        {{200, R"({"access_token":"t","expires_in":3600.5})"}, ""},
        {{200, R"({"access_token":"t","expires_in":1e3})"}, ""},
        {{200, R"({"access_token":"t","expires_in":99999999999999999999})"}, ""},
        {{200, R"({"access_token":"t","organization_tokens":{}})"}, ""},
        {{200, R"({"access_token":"t","organization_tokens":[{"expires_in":"1"}]})"}, ""},
        {{502, "<html>bad gateway</html>"}, ""},
        {{200, ""}, ""},
    };
    for (const auto& c : cases) {
        f.auth.setTokenAnswer(c.answer);
        std::string message = messageOf([&] { exchange(f.run.ctx, metadata, {{"grant_type", "refresh_token"}}); });
        if (c.want.empty()) {
            EXPECT_NE(message, "(no error)") << c.answer.body;
        } else {
            EXPECT_EQ(message, c.want) << c.answer.body;
        }
    }
}

TEST(Exchange, AnAnswerOverOneMebibyteIsRefused) {
    AuthFixture f;
    ServerMetadata metadata = f.metadata();
    // The padding alone is 1 << 20 = 1048576 characters, one mebibyte, so the JSON around it takes
    // the body over the limit. The body is otherwise valid and holds a token, which leaves its
    // size as the only reason to refuse it.
    f.auth.setTokenAnswer(FakeRawAnswer{200, R"({"access_token":"t","padding":")" + std::string(1 << 20, 'x') + "\"}"});
    EXPECT_EQ(messageOf([&] { exchange(f.run.ctx, metadata, {}); }),
              "POST " + metadata.token + ": the answer is larger than 1 MiB");
}

TEST(Exchange, ReaderErrorsDoNotQuoteTheBody) {
    AuthFixture f;
    ServerMetadata metadata = f.metadata();
    // The reader fails at a different point in each body: a wrong type after the token was read, a
    // string that never ends, and an invalid escape inside the token. nlohmann's parse errors
    // quote the last text read, so passing them on would put part of the token into the message.
    for (const char* body : {R"({"access_token":"leaked-secret","expires_in":"soon"})", R"({"access_token":"leaked-secret)",
                             R"({"access_token":"leaked-secret\q"})"}) {
        f.auth.setTokenAnswer(FakeRawAnswer{200, body});
        std::string message = messageOf([&] { exchange(f.run.ctx, metadata, {}); });
        EXPECT_EQ(message.find("leaked"), std::string::npos) << message;
        EXPECT_NE(message, "(no error)");
    }
}

TEST(RefreshAccessToken, DiscoversAgainAndKeepsTheOldRefreshTokenWhenNoneComes) {
    AuthFixture f;
    testing::FakeTokenAnswer answer;
    answer.accessToken = "new-access";
    answer.refreshToken = "";
    answer.expiresIn = 120;
    // These organization tokens must not be used. A refresh renews one credential, from the top
    // level of the answer.
    answer.organizations = {{"acme", "org-access", "org-refresh", 60}};
    f.auth.setTokens(answer);
    // The fields are access token, refresh token, client id, expiry and issuer; {} leaves the
    // expiry zero. The issuer differs from the fake's, so the check below shows that it is taken
    // from the new discovery and not carried over.
    OrganizationCredential old{"old-access", "old-refresh", "cid", {}, "old-issuer"};
    OrganizationCredential renewed = refreshAccessToken(f.run.ctx, old);
    EXPECT_EQ(renewed.accessToken, "new-access");
    EXPECT_EQ(renewed.refreshToken, "old-refresh");
    EXPECT_EQ(renewed.clientId, "cid");
    EXPECT_EQ(renewed.issuer, f.auth.issuer());
    EXPECT_NEAR(secondsUntil(renewed.expiry), 120, 5);
    auto requests = f.auth.tokenRequests();
    ASSERT_EQ(requests.size(), 1u);
    // Comparing the whole form shows that nothing besides these three fields is sent.
    EXPECT_EQ(requests[0].form,
              (std::map<std::string, std::string>{
                  {"grant_type", "refresh_token"}, {"refresh_token", "old-refresh"}, {"client_id", "cid"}}));
    EXPECT_EQ(f.auth.discoveryCount(), 1);

    answer.refreshToken = "rotated";
    f.auth.setTokens(answer);
    // When the answer does bring a refresh token, it takes the place of the old one. A server that
    // rotates tokens would refuse the old one next time.
    EXPECT_EQ(refreshAccessToken(f.run.ctx, old).refreshToken, "rotated");
    EXPECT_EQ(f.auth.discoveryCount(), 2);
}

TEST(RefreshAccessToken, PassesFailuresOnUnchanged) {
    AuthFixture f;
    f.auth.setDiscoveryAnswer(FakeRawAnswer{404, "{}"});
    OrganizationCredential old{"a", "r", "c", {}, ""};
    EXPECT_EQ(messageOf([&] { refreshAccessToken(f.run.ctx, old); }),
              "discovery returned HTTP 404 from " + f.http.url(f.auth.discoveryPath()));
    // nullopt brings back the fake's normal discovery document, so the next failure comes from the
    // token endpoint.
    f.auth.setDiscoveryAnswer(std::nullopt);
    // From here on the fake honours only this token, so the stored "r" is refused.
    f.auth.rotateRefreshTokens("some-other-token");
    EXPECT_EQ(messageOf([&] { refreshAccessToken(f.run.ctx, old); }), "invalid_grant: the grant was refused");
}

}  // namespace
}  // namespace brackle
