/*
 * Tests the commands that list, choose, describe and remove the stored sign-in session, and the
 * wording of the time a token has left. The usual path is to build a session with twoOrganizations
 * or legacySession, write it with store into a fresh TestRun, call the command and compare the
 * captured output; failureOf does the same for commands that must throw. Several tests also read
 * the session file back, since a refused command must leave it as it was. The last test runs the
 * real executable instead of calling the functions.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "auth/credentials_store.h"
#include "auth/session_commands.h"
#include "core/error.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "core/time.h"
#include "platform/clock.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "support/modes.h"
#include "support/test_support.h"

namespace brackle {
namespace {

using testing::TempDir;
using testing::TestRun;

const std::string kNotSignedIn = "not signed in \u2014 run `brackle login` (or set BRACKLE_API_KEY for automation)";
const std::string kLegacyOrg =
    "this is a legacy single-organization session \u2014 run `brackle login` once to sign in to all organizations";
const std::string kSignedOut =
    "Signed out locally. Revoke the connection server-side with `brackle list-oauth-connections` and "
    "`brackle revoke-oauth-connection`.\n";

// Finds the file from the environment, while store writes to the path held in the context; the
// tests rely on both naming the same file.
std::string sessionPath(const TestRun& run) { return credentialsPath(run.ctx.env); }

// A session with acme and beta, tokens set, and the given stored choice.
Credentials twoOrganizations(std::string active) {
    Credentials session;
    // The access tokens in both session builders end in \"-access\", which lets the whoami test
    // search its output for a leaked one.
    session.accessToken = "top-access";
    session.issuer = "https://auth.example";
    session.activeOrganization = std::move(active);
    session.organizations["acme"] = {"acme-access", "acme-refresh", "client-1", {}, "https://auth.example"};
    // beta has no refresh token, unlike acme, so choosing one or the other covers both wordings of
    // whoami's refresh line.
    session.organizations["beta"] = {"beta-access", "", "client-1", {}, "https://auth.example"};
    return session;
}

// The older form of a session: tokens at the top level and no organizations, which is what makes
// the commands treat it differently.
Credentials legacySession() {
    Credentials session;
    session.accessToken = "legacy-access";
    session.refreshToken = "legacy-refresh";
    session.issuer = "https://auth.example";
    return session;
}

// Saving is given only the error stream, so run.out is still empty when the command under test
// starts.
void store(TestRun& run, const Credentials& session) {
    saveCredentials(run.ctx.paths.credentials, session, run.ctx.io.err);
}

// Runs a command that must fail; returns its message and checks that it printed nothing.
std::string failureOf(TestRun& run, const std::function<void()>& command) {
    // Only Error is caught. Any other exception leaves the helper and fails the test, so a crash
    // of another kind cannot pass for a proper refusal.
    try {
        command();
    } catch (const Error& error) {
        // The run's output must be empty beforehand too, so call this before anything has printed
        // to the run, or clear the output first.
        EXPECT_EQ(run.out.str(), "");
        return error.message();
    }
    // ADD_FAILURE records the failure but does not return, hence the empty string for the caller.
    ADD_FAILURE() << "the command succeeded";
    return "";
}

// The marker needs an exact match with the stored text. With no match, as for \"gone\" or an empty
// choice, no line is marked and the command still succeeds.
TEST(Orgs, MarksOnlyTheExactStoredChoice) {
    struct Case {
        std::string active;
        std::string want;
    };
    const Case cases[] = {
        {"beta", "  acme\n* beta\n"},
        {"acme", "* acme\n  beta\n"},
        {" beta ", "  acme\n  beta\n"},  // padded by hand: selects beta elsewhere, but is not the slug
        {"gone", "  acme\n  beta\n"},
        {"", "  acme\n  beta\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        TestRun run(dir);
        store(run, twoOrganizations(c.active));
        listOrganizations(run.ctx);
        EXPECT_EQ(run.out.str(), c.want) << "active " << quote(c.active);
    }
}

TEST(SessionCommands, StoredServerTextReachesTheTerminalEscaped) {
    TempDir dir;
    TestRun run(dir);
    Credentials session = twoOrganizations("\x1b[31macme");
    // On common terminals the first sequence turns text red and the second sets the window title,
    // ending at the 0x07 byte. Printed raw, either would let stored text control the user's
    // screen.
    session.organizations["\x1b[31macme"] = {"red-access", "", "", {}, "https://auth.example/\x1b]0;owned\x07\n"};
    store(run, session);
    listOrganizations(run.ctx);
    // The list is in byte order, so the slug that starts with 0x1b comes before acme. It is still
    // marked as the current one although it is shown escaped.
    EXPECT_EQ(run.out.str(), "* \\x1b[31macme\n  acme\n  beta\n");
    // Empties the captured output, so that the next check sees whoami's text alone.
    run.out.str("");
    whoami(run.ctx);
    // rfind with position 0 can match only at the start, so this checks a prefix. The issuer's own
    // line break must appear as a backslash and n, followed by the real one that ends the line.
    EXPECT_EQ(run.out.str().rfind("signed in via MCP OAuth at https://auth.example/\\x1b]0;owned\\x07\\n\n"
                                  "  organizations: 3 stored; current \\x1b[31macme\n",
                                  0),
              0u)
        << run.out.str();
}

// Listing only describes an old session, whereas selectOrganization fails on the same one with
// kLegacyOrg.
TEST(Orgs, LegacySessionIsReportedNotRefused) {
    TempDir dir;
    TestRun run(dir);
    store(run, legacySession());
    listOrganizations(run.ctx);
    EXPECT_EQ(run.out.str(),
              "legacy single-organization session (run `brackle login` to include all organizations)\n");
}

TEST(SessionCommands, UnreadableSessionMeansNotSignedIn) {
    // An empty text means that no file is written at all. The others are damaged in different
    // ways: broken syntax, a number for a token, and an expiry that is no date.
    const std::pair<std::string, std::string> files[] = {
        {"missing", ""},
        {"not json", "{"},
        {"wrong type", R"({"access_token":5})"},
        {"bad expiry", R"({"expiry":"yesterday"})"},
    };
    for (const auto& [name, text] : files) {
        for (bool inVell : {false, true}) {
            TempDir dir;
            TestRun run(dir);
            if (!text.empty()) testing::writeText(sessionPath(run), text);
            if (inVell) std::filesystem::create_directories(dir.file("vell"));
            const std::string want = errNotAuthenticated(run.ctx.mountedKeyPath).message();
            // Pins the wording on its own, as the checks below compare with a message from the
            // same function the commands may use: the plain text appears exactly when the vell
            // directory does not exist.
            EXPECT_EQ(want == kNotSignedIn, !inVell);
            EXPECT_EQ(failureOf(run, [&] { listOrganizations(run.ctx); }), want) << name;
            EXPECT_EQ(failureOf(run, [&] { selectOrganization(run.ctx, "acme"); }), want) << name;
            EXPECT_EQ(failureOf(run, [&] { whoami(run.ctx); }), want) << name;
            if (!text.empty()) {
                EXPECT_EQ(testing::readText(sessionPath(run)), text) << "a damaged file stays";
            }
        }
    }
}

TEST(Org, SwitchesToTheTrimmedSlugAndChangesNothingElse) {
    TempDir dir;
    TestRun run(dir);
    store(run, twoOrganizations("acme"));
    selectOrganization(run.ctx, " beta\t");
    EXPECT_EQ(run.out.str(), "Current organization: beta\n");
    // Comparing the whole file with a freshly encoded session shows that the tokens, issuers and
    // other fields survived the switch, not just that the choice changed.
    EXPECT_EQ(testing::readText(sessionPath(run)), encodeCredentials(twoOrganizations("beta")));
    // Rewriting the file must keep it readable and writable by its owner only, since it holds
    // tokens.
    testing::expectMode(sessionPath(run), 0600);
}

// The slug is trimmed before it is looked up and quoted: the third case loses its leading blank
// and final line break, and then its quote and backslash are escaped. The check for a legacy
// session comes before the lookup, so even \"nowhere\" gets the advice to sign in again.
TEST(Org, RefusalsComeInOrderAndLeaveTheFileAlone) {
    struct Case {
        std::string name;
        Credentials session;
        std::string slug;
        std::string want;
    };
    const Case cases[] = {
        {"letter case matters", twoOrganizations("acme"), "Beta",
         "organization \"Beta\" is not in this login \u2014 available: acme, beta"},
        {"empty slug", twoOrganizations("acme"), "",
         "organization \"\" is not in this login \u2014 available: acme, beta"},
        {"quoted like %q", twoOrganizations("acme"), " a\"b\\c\n",
         "organization \"a\\\"b\\\\c\" is not in this login \u2014 available: acme, beta"},
        {"legacy before unknown slug", legacySession(), "nowhere", kLegacyOrg},
        {"legacy even for a good slug", legacySession(), "acme", kLegacyOrg},
    };
    for (const auto& c : cases) {
        TempDir dir;
        TestRun run(dir);
        store(run, c.session);
        const std::string before = testing::readText(sessionPath(run));
        EXPECT_EQ(failureOf(run, [&] { selectOrganization(run.ctx, c.slug); }), c.want) << c.name;
        EXPECT_EQ(testing::readText(sessionPath(run)), before) << c.name;
    }
}

TEST(Logout, RemovesOnlyTheSessionFileAndSucceedsTwice) {
    TempDir dir;
    TestRun run(dir);
    store(run, twoOrganizations("acme"));
    testing::writeText(cachePath(run.ctx.env), "{}");
    logout(run.ctx);
    // By now the file is gone. A second logout must succeed and print the same text, so scripts
    // can call it without looking first.
    logout(run.ctx);
    EXPECT_EQ(run.out.str(), kSignedOut + kSignedOut);
    EXPECT_FALSE(std::filesystem::exists(sessionPath(run)));
    // The folder and the tool cache beside the session must outlive a logout.
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("home/.mervane")));
    EXPECT_EQ(testing::readText(cachePath(run.ctx.env)), "{}");
}

TEST(Logout, ReportsAFailedRemoval) {
    TempDir dir;
    TestRun run(dir);
    // A directory where the session file belongs cannot be unlinked.
    std::filesystem::create_directories(sessionPath(run));
    // failureOf also checks that nothing was printed, so the user is not told \"Signed out\" while
    // the session remains.
    std::string message = failureOf(run, [&] { logout(run.ctx); });
    EXPECT_NE(message.find(sessionPath(run)), std::string::npos) << message;
    EXPECT_TRUE(std::filesystem::is_directory(sessionPath(run)));
}

TEST(Whoami, ApiKeyAndMountedKeyComeBeforeAnySession) {
    const std::string apiKeyLine =
        "authenticated with BRACKLE_API_KEY (or its MERVANE_API_KEY compatibility alias; overrides any session)\n";
    {
        TempDir dir;
        TestRun run(dir);
        testing::writeText(sessionPath(run), "{");  // never read
        // The first variable holds only whitespace and the key is in its alias. whoami must still
        // report the API key, ahead of both the mounted key file and the damaged session.
        run.ctx.env.set("BRACKLE_API_KEY", " \t");
        run.ctx.env.set("MERVANE_API_KEY", "key-value");
        testing::writeText(*run.ctx.mountedKeyPath, "");
        whoami(run.ctx);
        EXPECT_EQ(run.out.str(), apiKeyLine);
    }
    {
        TempDir dir;
        TestRun run(dir);
        testing::writeText(*run.ctx.mountedKeyPath, "");  // exists, even though empty
        whoami(run.ctx);
        EXPECT_EQ(run.out.str(), "authenticated with the Agent Vell's mounted key (" + *run.ctx.mountedKeyPath + ")\n");
    }
    {
        // A bearer setting is not a source that whoami reports.
        TempDir dir;
        TestRun run(dir);
        run.ctx.env.set("BRACKLE_MCP_BEARER", "bearer-value");
        EXPECT_EQ(failureOf(run, [&] { whoami(run.ctx); }), kNotSignedIn);
    }
}

TEST(Whoami, DescribesTheCredentialInForce) {
    // Read once, before any case runs, so whoami's own clock is slightly later. That is why the
    // 90-minute case accepts 1h29m59s as well as 1h30m0s.
    const TimePoint now = platform::currentTime();
    struct Case {
        std::string name;
        std::function<void(Credentials&)> edit;
        std::string want;  // a regular expression over the whole output
    };
    // The folder before home differs with each temporary directory, so a wildcard stands for it;
    // the dots that are meant literally are escaped.
    const std::string tail = "  credentials:   .*/home/\\.mervane/credentials\n";
    // The first case names an organization that is not stored, and whoami falls back to acme. In
    // the third, an issuer of blanks alone is treated as missing and replaced by \"the control
    // plane\".
    const Case cases[] = {
        {"organizations, stale choice, no expiry",
         [](Credentials& s) { s.activeOrganization = "gone"; },
         "signed in via MCP OAuth at https://auth\\.example\n"
         "  organizations: 2 stored; current acme\n"
         "  access token: no expiry recorded\n"
         "  refresh token: stored\n" +
             tail},
        {"90 minutes ahead, no refresh token",
         [&](Credentials& s) {
             s.activeOrganization = "beta";
             s.organizations["beta"].expiry = addSeconds(now, 90 * 60);
         },
         "signed in via MCP OAuth at https://auth\\.example\n"
         "  organizations: 2 stored; current beta\n"
         "  access token: valid for (1h30m0s|1h29m59s)\n"
         "  refresh token: absent \\(you will need to sign in again when the access token expires\\)\n" +
             tail},
        {"expired, blank issuer",
         [&](Credentials& s) {
             s.activeOrganization = "acme";
             s.organizations["acme"].expiry = addSeconds(now, -1);
             s.organizations["acme"].issuer = "   ";
         },
         "signed in via MCP OAuth at the control plane\n"
         "  organizations: 2 stored; current acme\n"
         "  access token: expired \\(will refresh on next call\\)\n"
         "  refresh token: stored\n" +
             tail},
        {"legacy session",
         [](Credentials& s) { s = legacySession(); },
         "signed in via MCP OAuth at https://auth\\.example\n"
         "  access token: no expiry recorded\n"
         "  refresh token: stored\n" +
             tail},
    };
    for (const auto& c : cases) {
        TempDir dir;
        TestRun run(dir);
        Credentials session = twoOrganizations("acme");
        c.edit(session);
        store(run, session);
        whoami(run.ctx);
        // regex_match must cover the entire output, so an extra or missing line fails too.
        EXPECT_TRUE(std::regex_match(run.out.str(), std::regex(c.want))) << c.name << ":\n" << run.out.str();
        EXPECT_EQ(run.out.str().find("-access"), std::string::npos) << "no token is ever shown";
    }
}

// An issuer alone is no sign-in: without tokens or organizations the file counts for as much as
// none.
TEST(Whoami, LegacySessionWithoutTokensIsNotSignedIn) {
    TempDir dir;
    TestRun run(dir);
    Credentials session;
    session.issuer = "https://auth.example";
    store(run, session);
    EXPECT_EQ(failureOf(run, [&] { whoami(run.ctx); }), kNotSignedIn);
}

TEST(FormatRemaining, RoundsToWholeSecondsAndSpellsLikeADuration) {
    struct Case {
        std::int64_t seconds;
        std::int32_t nanos;
        std::string want;
    };
    // Rounding comes before the split into units: 3599.5 seconds become 3600 and so 1h0m0s, never
    // 59m60s. Once a larger unit is shown the smaller ones follow even at zero, but leading zero
    // units are left out, as in 42s.
    const Case cases[] = {
        {0, 0, "0s"},
        {0, 499'999'999, "0s"},
        {0, 500'000'000, "1s"},  // a half rounds up
        {42, 0, "42s"},
        {59, 500'000'000, "1m0s"},
        {240, 0, "4m0s"},
        {3599, 0, "59m59s"},
        {3599, 500'000'000, "1h0m0s"},
        {3600, 0, "1h0m0s"},
        {26 * 3600 + 3 * 60 + 7, 0, "26h3m7s"},
        {400LL * 24 * 3600, 0, "9600h0m0s"},  // hours are never folded into days
    };
    TimePoint now;
    now.unixSeconds = 1'700'000'000;
    now.nanos = 300'000'000;  // so that the nanoseconds borrow across a second
    for (const auto& c : cases) {
        TimePoint until = now;
        until.unixSeconds += c.seconds;
        until.nanos += c.nanos;
        if (until.nanos >= 1'000'000'000) {
            until.nanos -= 1'000'000'000;
            until.unixSeconds += 1;
        }
        EXPECT_EQ(formatRemaining(now, until), c.want) << c.seconds << "s " << c.nanos << "ns";
    }
    // The far end of the calendar does not overflow.
    TimePoint farAway;
    farAway.unixSeconds = 253402300799;  // 9999-12-31T23:59:59Z
    TimePoint epoch;
    epoch.unixSeconds = 0;
    // 253402300799 seconds are 70389527 whole hours and 3599 seconds. The same span in
    // nanoseconds, about 2.5e20, would not fit in 64 bits, so the difference must not be taken in
    // that unit.
    EXPECT_EQ(formatRemaining(epoch, farAway), "70389527h59m59s");
}

// The executable in a profile as users have them: a blank and letters outside ASCII, which the
// program must carry as UTF-8 through every path it builds and prints.
TEST(SessionCommands, WorkInAProfileWithBlanksAndAccents) {
    TempDir dir;
    const std::string home = dir.file("J\xc3\xb6rg B\xc3\xbcro");
    const std::string session = testing::native(home + "/.mervane/credentials");
    {
        TestRun run(dir);
        saveCredentials(session, twoOrganizations("acme"), run.err);
    }
    // An interrupted save left a copy of the tokens behind; the next save removes it.
    const std::string stale = session + ".tmp-Ab12Cd";
    testing::writeText(stale, "tokens of an interrupted save");
    // The leftover is dated an hour back, so this test says nothing about a temporary file that is
    // still fresh.
    std::filesystem::last_write_time(platform::pathFromUtf8(stale),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    // HOME alone leads the child process to the session saved above.
    const std::map<std::string, std::string> env = {{"HOME", home}};

    auto selected = testing::runBrackle({"org", "beta"}, env);
    EXPECT_EQ(selected.err, "");
    EXPECT_EQ(selected.out, "Current organization: beta\n");
    EXPECT_EQ(selected.status, 0);
    EXPECT_FALSE(platform::pathExists(stale));
    // Read back from the file itself, because the printed line alone would not prove that the
    // choice was saved.
    EXPECT_EQ(loadCredentials(session).activeOrganization, "beta");

    auto who = testing::runBrackle({"whoami"}, env);
    EXPECT_EQ(who.err, "");
    // The path must come out with the same UTF-8 bytes that went in; a detour through a local code
    // page would change the accented letters.
    EXPECT_NE(who.out.find("  credentials:   " + session + "\n"), std::string::npos) << who.out;
    EXPECT_EQ(who.status, 0);
}

}  // namespace
}  // namespace brackle
