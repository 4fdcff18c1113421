/*
 * Checks how bearerToken chooses the token to send and keeps a stored session fresh. The API key
 * comes first, then the mounted key file, the bearer variable and last the session file. From a
 * session it takes the active organization's credential, renews it when 30 seconds or less remain,
 * and writes the result back. Tests save a session with store, call bearerToken and then read the
 * file again to see what changed. Offline gives refreshes nowhere to go, while Online leads them
 * to a fake server, and the last test lets several processes compete for one session.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "auth/bearer_token.h"
#include "auth/credentials_store.h"
#include "core/error.h"
#include "core/time.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/dirs.h"
#include "settings/settings.h"
#include "support/fake_auth_server.h"
#include "support/test_support.h"

namespace brackle {
namespace {

using testing::FakeAuthServer;

const char* const kNotSignedIn = "not signed in \u2014 run `brackle login` (or set BRACKLE_API_KEY for automation)";
const char* const kExpired = "session expired \u2014 run `brackle login` again";

TimePoint secondsFromNow(std::int64_t seconds) { return addSeconds(platform::currentTime(), seconds); }

using testing::messageOf;

// The chosen token, or the error's message.
std::string tokenOrError(Context& ctx) {
    // Turning the error into text lets one table hold both outcomes. Only Error is caught, so an
    // exception of another type still fails the test.
    try {
        return bearerToken(ctx);
    } catch (const Error& e) {
        return e.message();
    }
}

// A session with two organizations; acme's credential is the one under test.
Credentials twoOrganizations(OrganizationCredential acme, std::string active = "acme") {
    Credentials session;
    // Each token in this session is different, so a result shows which credential it came from.
    // zeta expired an hour ago, so choosing it by mistake would lead to a refresh and not pass
    // unnoticed.
    session.accessToken = "top-access";
    session.activeOrganization = std::move(active);
    session.organizations["acme"] = std::move(acme);
    session.organizations["zeta"] = {"zeta-access", "zeta-refresh", "cid", secondsFromNow(-3600), "iss"};
    return session;
}

// Writes session as the run's session file.
void store(testing::TestRun& run, const Credentials& session) {
    // The path is read from the context at the time of the call, so a test that moves
    // ctx.paths.credentials must do so before storing.
    saveCredentials(run.ctx.paths.credentials, session, run.ctx.io.err);
}

// A context with no server behind its MCP URL: any refresh attempt fails at once.
struct Offline {
    testing::TempDir dir;
    testing::TestRun run{dir};
    Offline() { run.ctx.env.set("BRACKLE_MCP_URL", "http://127.0.0.1:1/v1/mcp"); }
    std::string path() const { return credentialsPath(run.ctx.env); }
};

// A context whose MCP URL leads to a fake authorization server.
struct Online {
    testing::TempDir dir;
    testing::TestRun run{dir};
    testing::FakeHttpServer http;
    FakeAuthServer auth{http};
    Online() {
        http.start();
        run.ctx.env.set("BRACKLE_MCP_URL", auth.mcpUrl());
    }
    std::string path() const { return credentialsPath(run.ctx.env); }
};

TEST(BearerToken, SourcesInOrder) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::optional<std::string> keyFile;  // content of the mounted key file
        std::string want;
    };
    // Blank counts as unset: spaces in BRACKLE_API_KEY let MERVANE_API_KEY through, and a key file
    // of only whitespace gives way to the bearer variable. The alias still ranks with the API key,
    // ahead of the mounted file. Surrounding whitespace is trimmed, so " key " gives key.
    const Case cases[] = {
        {"api key first", {{"BRACKLE_API_KEY", " key "}, {"BRACKLE_MCP_BEARER", "bearer"}}, "mounted", "key"},
        {"blank api key, alias", {{"BRACKLE_API_KEY", "  "}, {"MERVANE_API_KEY", "alias-key"}}, "mounted", "alias-key"},
        {"mounted key trimmed", {{"BRACKLE_MCP_BEARER", "bearer"}}, "mounted\n", "mounted"},
        {"blank key file passed over", {{"BRACKLE_MCP_BEARER", "bearer"}}, " \n", "bearer"},
        {"bearer alias", {{"MERVANE_MCP_BEARER", "alias-bearer"}}, std::nullopt, "alias-bearer"},
        {"session last", {}, std::nullopt, "acme-access"},
    };
    for (const auto& c : cases) {
        // A new context for each case keeps variables and key files from reaching the next one.
        // The session is stored every time, so it is there to be picked if an earlier source were
        // missed.
        Offline o;
        for (const auto& [key, value] : c.env) o.run.ctx.env.set(key, value);
        if (c.keyFile) testing::writeText(*o.run.ctx.mountedKeyPath, *c.keyFile);
        store(o.run, twoOrganizations({"acme-access", "", "", {}, ""}));
        EXPECT_EQ(bearerToken(o.run.ctx), c.want) << c.name;
    }
}

TEST(BearerToken, EarlierSourcesNeverTouchTheSession) {
    Offline o;
    // A number where the access token belongs makes the session unreadable, so a choice that
    // depended on it could not return the key.
    testing::writeText(o.path(), R"({"access_token":5})");
    o.run.ctx.env.set("BRACKLE_API_KEY", "key");
    EXPECT_EQ(bearerToken(o.run.ctx), "key");
    // A key path that cannot be read as a file is passed over like a missing one.
    o.run.ctx.env.unset("BRACKLE_API_KEY");
    std::filesystem::create_directories(platform::pathFromUtf8(*o.run.ctx.mountedKeyPath));
    o.run.ctx.env.set("BRACKLE_MCP_BEARER", "bearer");
    EXPECT_EQ(bearerToken(o.run.ctx), "bearer");
    // Expired session with a refresh token, but an earlier source wins: nothing is refreshed.
    store(o.run, twoOrganizations({"old", "refresh", "", secondsFromNow(-60), ""}));
    std::string before = testing::readText(o.path());
    o.run.err.str("");  // the save's own word about the file's mode
    EXPECT_EQ(bearerToken(o.run.ctx), "bearer");
    // Unchanged content and an empty error stream show that the expired session was neither
    // renewed nor warned about.
    EXPECT_EQ(testing::readText(o.path()), before);
    EXPECT_EQ(o.run.err.str(), "");
}

TEST(BearerToken, NoUsableSessionIsNotSignedIn) {
    Offline o;
    EXPECT_EQ(messageOf([&] { bearerToken(o.run.ctx); }), kNotSignedIn);  // no file
    testing::writeText(o.path(), R"({"access_token":5})");
    EXPECT_EQ(messageOf([&] { bearerToken(o.run.ctx); }), kNotSignedIn);  // damaged file
    // This file can be read but holds neither an access nor a refresh token, so its old expiry
    // does not matter: the user is told to sign in, not that a session expired.
    testing::writeText(o.path(), R"({"client_id":"c","expiry":"2001-01-01T00:00:00Z"})");
    EXPECT_EQ(messageOf([&] { bearerToken(o.run.ctx); }), kNotSignedIn);  // legacy without tokens
    // With this directory in place errNotAuthenticated words its message differently. The second
    // check below makes sure of that, as otherwise the first would only repeat the plain case.
    std::filesystem::create_directories(o.dir.file("vell"));
    EXPECT_EQ(messageOf([&] { bearerToken(o.run.ctx); }), errNotAuthenticated(o.run.ctx.mountedKeyPath).message());
    EXPECT_NE(errNotAuthenticated(o.run.ctx.mountedKeyPath).message(), kNotSignedIn);
}

TEST(BearerToken, ExpiryMarginAndMissingRefreshToken) {
    struct Case {
        const char* name;
        OrganizationCredential acme;
        std::string want;  // the token, or the error message
    };
    // The margin includes its limit: with 31 seconds left the token is used, with 30 it already
    // counts as expired. A zero expiry means none is known, so the token is used. Without a
    // refresh token nothing can be renewed, and the plain expired message appears, even when there
    // is no access token either. The times are fixed when the table is built, so the 31 s case has
    // about a second to be reached and should stay first.
    const Case cases[] = {
        {"31 s left: used", {"acme-access", "r", "", secondsFromNow(31), ""}, "acme-access"},
        {"zero expiry: used however old", {"acme-access", "", "", {}, ""}, "acme-access"},
        {"30 s left, no refresh token", {"acme-access", "", "", secondsFromNow(30), ""}, kExpired},
        {"expired, no refresh token", {"acme-access", "", "", secondsFromNow(-5), ""}, kExpired},
        {"no access token, no refresh token", {"", "", "", {}, ""}, kExpired},
    };
    for (const auto& c : cases) {
        Offline o;
        store(o.run, twoOrganizations(c.acme));
        EXPECT_EQ(tokenOrError(o.run.ctx), c.want) << c.name;
    }
}

TEST(BearerToken, ThirtySecondsLeftIsRefreshedAndSavedUnderItsSlug) {
    Online s;
    testing::FakeTokenAnswer answer;
    answer.accessToken = "fresh-access";
    answer.refreshToken = "";  // the old refresh token stays
    answer.expiresIn = 3600;
    s.auth.setTokens(answer);
    // Exactly 30 seconds is the longest remaining time that still causes a refresh.
    Credentials session = twoOrganizations({"acme-access", "acme-refresh", "cid", secondsFromNow(30), "old-iss"});
    store(s.run, session);

    EXPECT_EQ(bearerToken(s.run.ctx), "fresh-access");
    auto requests = s.auth.tokenRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].form.at("refresh_token"), "acme-refresh");
    EXPECT_EQ(requests[0].form.at("client_id"), "cid");

    Credentials saved = loadCredentials(s.run.ctx.paths.credentials);
    const auto& acme = saved.organizations.at("acme");
    EXPECT_EQ(acme.accessToken, "fresh-access");
    EXPECT_EQ(acme.refreshToken, "acme-refresh");
    EXPECT_EQ(acme.clientId, "cid");
    EXPECT_EQ(acme.issuer, s.auth.issuer());
    // 3500 instead of 3600 leaves room for the time the test itself takes.
    EXPECT_GT(acme.expiry.unixSeconds, secondsFromNow(3500).unixSeconds);
    // Nothing else changes: the other organization, the top level, the active choice.
    saved.organizations["acme"] = session.organizations["acme"];
    // acme's old credential is back in the loaded copy, so the encodings match only if the refresh
    // altered nothing but that entry.
    EXPECT_EQ(encodeCredentials(saved), encodeCredentials(session));
    EXPECT_EQ(s.run.err.str(), "");
    // The next call reads the renewed token from the file and asks nobody.
    EXPECT_EQ(bearerToken(s.run.ctx), "fresh-access");
    EXPECT_EQ(s.auth.tokenRequests().size(), 1u);
}

TEST(BearerToken, StaleActiveOrganizationRefreshesTheSmallestSlug) {
    Online s;
    // The fields are access token, refresh token, lifetime, organizations, error and error
    // description.
    s.auth.setTokens({"renewed", "renewed-refresh", 600, {}, "", ""});
    // "gone" names no stored organization, so the smallest slug, acme, stands in for it. Its
    // expired credential is the one renewed and saved.
    store(s.run, twoOrganizations({"acme-old", "acme-refresh", "", secondsFromNow(-1), ""}, "gone"));
    EXPECT_EQ(bearerToken(s.run.ctx), "renewed");
    Credentials saved = loadCredentials(s.run.ctx.paths.credentials);
    EXPECT_EQ(saved.activeOrganization, "gone");
    EXPECT_EQ(saved.organizations.at("acme").refreshToken, "renewed-refresh");
    EXPECT_EQ(saved.organizations.at("zeta").accessToken, "zeta-access");
    EXPECT_EQ(saved.accessToken, "top-access");
}

TEST(BearerToken, LegacySessionWithOnlyARefreshTokenIsRefreshedIntoTheTopLevel) {
    Online s;
    // The organization in this answer must be ignored: a legacy session is renewed at its top
    // level and does not turn into one with organizations.
    s.auth.setTokens({"legacy-new", "legacy-refresh-2", 0, {{"acme", "ignored", "ignored", 60}}, "", ""});
    Credentials legacy;
    legacy.refreshToken = "legacy-refresh";
    legacy.clientId = "cid";
    // The expiry is two hours ahead, so it is the missing access token that forces the refresh
    // here, not the time.
    legacy.expiry = secondsFromNow(7200);
    store(s.run, legacy);
    EXPECT_EQ(bearerToken(s.run.ctx), "legacy-new");
    Credentials saved = loadCredentials(s.run.ctx.paths.credentials);
    EXPECT_EQ(saved.accessToken, "legacy-new");
    EXPECT_EQ(saved.refreshToken, "legacy-refresh-2");
    EXPECT_EQ(saved.clientId, "cid");
    EXPECT_EQ(saved.issuer, s.auth.issuer());
    // The answer gave a lifetime of 0, so the old expiry is cleared. Keeping it would tie the new
    // token to a time that belonged to the previous one.
    EXPECT_TRUE(saved.expiry.isZero());
    EXPECT_TRUE(saved.organizations.empty());
}

TEST(BearerToken, FailedRefreshNamesTheCauseAndLeavesTheFile) {
    Online s;
    s.auth.setTokens({"", "", 0, {}, "invalid_grant", "refresh token revoked"});
    store(s.run, twoOrganizations({"acme-old", "acme-refresh", "", secondsFromNow(-1), ""}));
    std::string before = testing::readText(s.path());
    EXPECT_EQ(messageOf([&] { bearerToken(s.run.ctx); }),
              "session expired and could not be refreshed (invalid_grant: refresh token revoked) \u2014 run "
              "`brackle login` again");
    // The old refresh token has to survive a failed attempt, or a passing fault at the server
    // would end the session for good.
    EXPECT_EQ(testing::readText(s.path()), before);

    // Here the refresh already fails at discovery, before any token request. The message keeps the
    // same frame around a different cause, and it must not contain the refresh token.
    Offline o;
    store(o.run, twoOrganizations({"acme-old", "acme-refresh", "", secondsFromNow(-1), ""}));
    std::string message = messageOf([&] { bearerToken(o.run.ctx); });
    EXPECT_EQ(message.rfind("session expired and could not be refreshed (GET http://127.0.0.1:1/", 0), 0u) << message;
    EXPECT_EQ(message.find("acme-refresh"), std::string::npos);
}

TEST(BearerToken, SaveFailureWarnsOnceAndUsesTheNewToken) {
    // The token endpoint replaces the session's directory with a plain file while it answers,
    // so the refreshed session cannot be written back.
    Online s;
    std::string sessionDir = s.dir.file("sessions");
    s.run.ctx.paths.credentials = sessionDir + "/credentials";
    // httplib runs handlers on its own threads, so the flag is shared between two threads.
    std::atomic<bool> sabotaged{false};
    s.http.server().Post("/sabotaged-token", [&](const httplib::Request&, httplib::Response& res) {
        // The error_code overload reports a failure instead of throwing inside the handler. Where
        // the directory cannot be removed, the flag stays false and the test is skipped further
        // down.
        std::error_code failed;
        std::filesystem::remove_all(sessionDir, failed);
        if (!failed) {
            testing::writeText(sessionDir, "not a directory");
            sabotaged = true;
        }
        res.set_content(R"({"access_token":"unsaved-access","expires_in":60})", "application/json");
    });
    // Discovery sends the refresh to the handler above, so the directory vanishes after the
    // session was read and before it is saved.
    s.auth.setDiscoveryAnswer(testing::FakeRawAnswer{
        200, R"({"authorization_endpoint":"x","token_endpoint":")" + s.http.url("/sabotaged-token") + R"("})"});
    store(s.run, twoOrganizations({"acme-old", "acme-refresh", "", secondsFromNow(-1), ""}));

    EXPECT_EQ(bearerToken(s.run.ctx), "unsaved-access");
    if (!sabotaged) {
        GTEST_SKIP() << "this system keeps a directory while a file in it is open (the session's lock), "
                        "so the save cannot be made to fail this way";
    }
    std::string err = s.run.err.str();
    const std::string prefix = "warning: could not save refreshed credentials: ";
    EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
    // One newline, at the very end, means a single warning line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
    // Some cause must stand between the prefix and the newline.
    EXPECT_GT(err.size(), prefix.size() + 1);
    EXPECT_EQ(err.find("unsaved-access"), std::string::npos);
}

// Gives the first four bytes of the SHA-256 as eight hex digits, so a probe process can show which
// token it got without printing it. The buffer holds those eight and the closing zero. The masks
// are needed because char may be signed: a byte such as 0x9f would otherwise be widened to
// ffffff9f.
std::string shortDigest(const std::string& text) {
    const std::string digest = brackle::platform::sha256(text);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0] & 0xff, digest[1] & 0xff, digest[2] & 0xff, digest[3] & 0xff);
    return hex;
}

TEST(BearerToken, ConcurrentProcessesRefreshOnce) {
    // Eight processes find the same expired token at once against a server that rotates refresh
    // tokens and refuses a reused one: one refreshes, the others must use its result.
    Online s;
    s.auth.rotateRefreshTokens("refresh-1");
    // The delay keeps the first refresh unfinished for 300 ms, so that other processes arrive
    // while the file still holds the expired token.
    s.auth.setTokenDelay(std::chrono::milliseconds(300));
    store(s.run, twoOrganizations({"access-1", "refresh-1", "cid", secondsFromNow(-60), ""}));
    // The processes get the same session file and the same server, so they can only agree through
    // the file and its lock.
    std::map<std::string, std::string> env = {{"HOME", s.dir.file("home")},
                                              {"BRACKLE_CREDENTIALS", s.path()},
                                              {"BRACKLE_MCP_URL", s.auth.mcpUrl()}};
    std::vector<std::future<testing::ProcessResult>> runs;
    for (int i = 0; i < 8; ++i) {
        // The threads use env and s by reference. runs is declared after both and so destroyed
        // before them, and a future from std::async waits for its thread when destroyed, so no
        // thread outlives what it uses.
        runs.push_back(std::async(std::launch::async, [&] {
            return testing::runProgram(testing::probeProgram("bearer_probe"), {*s.run.ctx.mountedKeyPath}, env, "", 60);
        }));
    }
    for (auto& run : runs) {
        testing::ProcessResult result = run.get();
        EXPECT_EQ(result.status, 0) << result.err;
        // The fake answers refresh-1 with access-2 and refresh-2. Each process must report
        // access-2, whether it did the refresh or waited for it.
        EXPECT_EQ(result.out, "ok " + shortDigest("access-2") + "\n") << result.err;
    }
    EXPECT_EQ(s.auth.tokenRequests().size(), 1u);
    Credentials saved = loadCredentials(s.run.ctx.paths.credentials);
    EXPECT_EQ(saved.organizations.at("acme").accessToken, "access-2");
    EXPECT_EQ(saved.organizations.at("acme").refreshToken, "refresh-2");
    // The saved refresh token is the one the server still honours, so the session can be renewed
    // again later.
    EXPECT_EQ(s.auth.liveRefreshToken(), "refresh-2");
}

}  // namespace
}  // namespace brackle
