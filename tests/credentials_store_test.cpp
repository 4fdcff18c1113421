/*
 * Follows a session record from its JSON text to the file on disk: encoding and decoding, the
 * choice of the credential in force, then saving, loading and updating real files in a temporary
 * directory. The encoding tests compare whole strings, so field order, escapes and left-out fields
 * are all fixed by them. The tests that stay in one process take their paths and warning stream
 * from a TestRun; the last one lets a second process write the file and kills it. A session has to
 * be saved before it can be loaded or updated.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "auth/credentials_store.h"
#include "core/error.h"
#include "platform/dirs.h"
#include "core/time.h"
#include "settings/settings.h"
#include "support/modes.h"
#include "support/test_support.h"

namespace brackle {
namespace {

// Text that does not parse throws, so a mistyped time stops the test instead of passing for the
// zero time.
TimePoint at(const char* text) {
    auto parsed = parseRfc3339(text);
    if (!parsed) throw std::runtime_error(std::string("bad time in test: ") + text);
    return *parsed;
}

// The values are picked for what they do to the text: the characters <, >, &, U+2028 and U+2029
// are written as escapes, .120 seconds loses its last zero, and the +02:00 offset stays. The slug
// beta is added first but written second, because a capital A sorts before a small b.
Credentials sampleSession() {
    Credentials session;
    session.accessToken = "top<access>&";
    session.refreshToken = "top-refresh";
    session.clientId = "client-1";
    session.expiry = at("2030-06-01T12:00:00.120+02:00");
    session.issuer = "https://auth.example/";
    session.activeOrganization = "beta";
    session.organizations["beta"] = {"b\u2028\u2029\"\\\n\x01", "", "", TimePoint{}, ""};
    session.organizations["Acme"] = {"", "r-acme", "c", at("2030-01-01T00:00:00.000000001Z"), "iss"};
    return session;
}

// Inside an organization the access token and the expiry are written even when empty or zero, as
// Acme and beta show, while the other empty fields are left out. At the top level an empty access
// token is left out too.
const char* const kSampleText =
    R"({"access_token":"top\u003caccess\u003e\u0026","refresh_token":"top-refresh","client_id":"client-1",)"
    R"("expiry":"2030-06-01T12:00:00.12+02:00","issuer":"https://auth.example/","active_organization":"beta",)"
    R"("organizations":{"Acme":{"access_token":"","refresh_token":"r-acme","client_id":"c",)"
    R"("expiry":"2030-01-01T00:00:00.000000001Z","issuer":"iss"},)"
    R"("beta":{"access_token":"b\u2028\u2029\"\\\n\u0001","expiry":"0001-01-01T00:00:00Z"}}})";

TEST(CredentialsEncoding, WritesTheExactFileText) {
    EXPECT_EQ(encodeCredentials(sampleSession()), kSampleText);
    // An empty record keeps only the expiry; invalid UTF-8 is written as U+FFFD.
    EXPECT_EQ(encodeCredentials(Credentials{}), R"({"expiry":"0001-01-01T00:00:00Z"})");
    // The z is no hex digit, so it ends the \xff escape and one bad byte stands between two good
    // ones; one replacement character comes out for it.
    Credentials odd;
    odd.issuer = "a\xffz";
    EXPECT_EQ(encodeCredentials(odd), R"({"expiry":"0001-01-01T00:00:00Z","issuer":"a\ufffdz"})");
}

TEST(CredentialsEncoding, ReadsBackWhatItWrote) {
    // Decoding and encoding again must give the same text byte for byte. The field checks that
    // follow catch a mistake that both directions share, which the round trip alone would hide.
    Credentials session = decodeCredentials(kSampleText);
    EXPECT_EQ(encodeCredentials(session), kSampleText);
    EXPECT_EQ(session.accessToken, "top<access>&");
    EXPECT_EQ(session.organizations.at("beta").accessToken, "b\u2028\u2029\"\\\n\x01");
    EXPECT_TRUE(session.organizations.at("beta").expiry.isZero());
    // The offset of +02:00 is 2 * 3600 seconds. It is kept with the time; were it turned into UTC,
    // the file would be rewritten with 10:00:00.12Z.
    EXPECT_EQ(session.expiry.offsetSeconds, 7200);
}

TEST(CredentialsEncoding, DecodingRules) {
    struct Case {
        const char* text;
        // What encoding gives after decoding the text; the difference between the two strings is
        // the rule that the row checks.
        const char* rewritten;
    };
    const Case cases[] = {
        // Unknown keys ignored; a missing or null expiry is the zero time; any valid escape reads.
        {R"({"x":1,"access_token":"\u0061b","expiry":null})", R"({"access_token":"ab","expiry":"0001-01-01T00:00:00Z"})"},
        // Keys match without regard to case when no exact key matches...
        {R"({"ACCESS_TOKEN":"a","Active_Organization":"o"})",
         R"({"access_token":"a","expiry":"0001-01-01T00:00:00Z","active_organization":"o"})"},
        // ...and of repeated keys the last wins, whichever spelling it has.
        {R"({"access_token":"a","ACCESS_TOKEN":"b"})", R"({"access_token":"b","expiry":"0001-01-01T00:00:00Z"})"},
        {R"({"access_token":"a","access_token":"c"})", R"({"access_token":"c","expiry":"0001-01-01T00:00:00Z"})"},
        // Null leaves a field as it was.
        {R"({"access_token":"a","access_token":null})", R"({"access_token":"a","expiry":"0001-01-01T00:00:00Z"})"},
        // Organization slugs are map keys: exact, and a null entry is an empty credential.
        {R"({"organizations":{"B":null,"a":{"ACCESS_TOKEN":"t"}}})",
         R"({"expiry":"0001-01-01T00:00:00Z","organizations":{"B":{"access_token":"","expiry":"0001-01-01T00:00:00Z"},)"
         R"("a":{"access_token":"t","expiry":"0001-01-01T00:00:00Z"}}})"},
        // An empty organizations object is no organizations; a document of null is an empty record.
        {R"({"organizations":{}})", R"({"expiry":"0001-01-01T00:00:00Z"})"},
        {"null", R"({"expiry":"0001-01-01T00:00:00Z"})"},
        {" {} \n", R"({"expiry":"0001-01-01T00:00:00Z"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeCredentials(decodeCredentials(c.text)), c.rewritten) << c.text;
    }
}

// Beside wrong types, this covers a second value after the first, an object that is cut short, and
// an empty file. An empty file is an error and not an empty session, unlike a document of null.
TEST(CredentialsEncoding, RefusesDamagedFiles) {
    const char* texts[] = {
        R"({"access_token":5})",
        R"({"access_token":true})",
        R"({"expiry":"tomorrow"})",
        R"({"expiry":1700000000})",
        R"({"organizations":[]})",
        R"({"organizations":{"a":{"refresh_token":["x"]}}})",
        R"({"organizations":{"a":"x"}})",
        R"([])",
        R"("text")",
        R"({"access_token":"a"} {})",
        R"({"access_token":"a")",
        "",
    };
    for (const char* text : texts) EXPECT_THROW(decodeCredentials(text), Error) << text;
}

TEST(CredentialsEncoding, ErrorsNeverQuoteTheFile) {
    try {
        // The string is never closed, so parsing fails in the middle of the token's value, where a
        // message that quotes its surroundings would give the token away.
        decodeCredentials(R"({"access_token":"secret-value)");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.message()).find("secret"), std::string::npos) << e.message();
    }
}

// With organizations present, the active slug wins once the blanks around it are trimmed, even
// over a top-level token. If it is empty or unknown, the first slug in byte order is taken: b
// before ba, Acme before acme. With no organizations the top-level fields are used under an empty
// slug, and they count as found when there is an access token or just a refresh token.
TEST(ActiveOrganization, ChoosesTheCredentialInForce) {
    OrganizationCredential a{"a-token", "", "", {}, ""};
    OrganizationCredential b{"b-token", "", "", {}, ""};
    OrganizationCredential upper{"upper-token", "", "", {}, ""};
    struct Case {
        const char* name;
        Credentials session;
        std::string slug;
        std::string token;
        bool found;
    };
    Credentials legacyRefreshOnly;
    legacyRefreshOnly.refreshToken = "r";
    Credentials legacy;
    legacy.accessToken = "top";
    legacy.issuer = "iss";
    const Case cases[] = {
        {"nothing", Credentials{}, "", "", false},
        {"legacy", legacy, "", "top", true},
        {"legacy, refresh token only", legacyRefreshOnly, "", "", true},
        {"active trimmed", {"top", "", "", {}, "", " acme\t", {{"acme", a}, {"b", b}}}, "acme", "a-token", true},
        {"active exact", {"", "", "", {}, "", "b", {{"acme", a}, {"b", b}}}, "b", "b-token", true},
        {"active unknown", {"", "", "", {}, "", "zzz", {{"ba", a}, {"b", b}}}, "b", "b-token", true},
        {"active empty", {"", "", "", {}, "", "", {{"acme", a}, {"Acme", upper}}}, "Acme", "upper-token", true},
        {"case matters", {"", "", "", {}, "", "ACME", {{"acme", a}, {"b", b}}}, "acme", "a-token", true},
    };
    for (const auto& c : cases) {
        ActiveCredential chosen = activeOrganizationCredential(c.session);
        EXPECT_EQ(chosen.slug, c.slug) << c.name;
        EXPECT_EQ(chosen.credential.accessToken, c.token) << c.name;
        EXPECT_EQ(chosen.found, c.found) << c.name;
    }
    // The loop looks only at slug, token and found; these two lines check that the other top-level
    // fields come along as well.
    EXPECT_EQ(activeOrganizationCredential(legacy).credential.issuer, "iss");
    EXPECT_EQ(activeOrganizationCredential(legacyRefreshOnly).credential.refreshToken, "r");
    EXPECT_EQ(organizationNames({"", "", "", {}, "", "", {{"b", a}, {"Acme", a}, {"acme", a}, {"ba", a}}}),
              (std::vector<std::string>{"Acme", "acme", "b", "ba"}));
    EXPECT_TRUE(organizationNames(Credentials{}).empty());
}

// The same path is asked about twice, with only its directory created in between, so the wording
// follows the disk at the time of each call and nothing is remembered from the first.
TEST(NotAuthenticated, WordingDependsOnTheAgentVell) {
    testing::TempDir dir;
    testing::TestRun run(dir);
    EXPECT_EQ(errNotAuthenticated(run.ctx.mountedKeyPath).message(),
              "not signed in \u2014 run `brackle login` (or set BRACKLE_API_KEY for automation)");
    // Inside: the key's directory exists, even though the key file does not.
    std::filesystem::create_directories(dir.file("vell"));
    EXPECT_EQ(errNotAuthenticated(run.ctx.mountedKeyPath).message(),
              "the Agent Vell's mounted credential is missing or unreadable (" + dir.file("vell/mcp-key") +
                  "). This is a platform fault, not a missing login: you cannot sign in here, and you must NOT "
                  "ask anyone for an API key or token. Report it as a blocker");
}

TEST(CredentialsFile, SaveCreatesPrivateDirectoryAndFileAndLoadsBack) {
    testing::TempDir dir;
    testing::TestRun run(dir);
    std::string path = dir.file("deep/er/credentials");
    run.ctx.paths.credentials = path;
    // A missing file is an error for the loader, not an empty session.
    EXPECT_THROW(loadCredentials(run.ctx.paths.credentials), Error);
    saveCredentials(run.ctx.paths.credentials, sampleSession(), run.ctx.io.err);
    // Neither directory existed, so both levels must be made private, not just the one that holds
    // the file.
    testing::expectMode(dir.file("deep"), 0700);
    testing::expectMode(dir.file("deep/er"), 0700);
    testing::expectMode(path, 0600);
    EXPECT_EQ(testing::readText(path), kSampleText);
    EXPECT_EQ(encodeCredentials(loadCredentials(run.ctx.paths.credentials)), kSampleText);
    // Only the file itself is left behind: the write went through a sibling that was renamed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("deep/er")),
                            std::filesystem::directory_iterator()),
              1);
}

// The old file is longer than the new text and readable by its group, and its directory is open to
// others. The save must replace the text completely, narrow the file to 0600 and warn about it,
// yet leave the directory at 0755: only directories that the save itself creates become 0700.
TEST(CredentialsFile, OverwriteEndsOwnerOnlyAndKeepsExistingDirectories) {
    testing::TempDir dir;
    testing::TestRun run(dir);
    // This path comes from the environment while the save uses the one in the context; the new
    // text is read back only if both name the same file.
    std::string path = credentialsPath(run.ctx.env);
    testing::writeText(path, "old content that is longer than the new one, to catch a missing truncation......"
                             "...................................................................................");
    testing::setPermissionBits(path, 0640);
    testing::setPermissionBits(dir.file("home/.mervane"), 0755);
    saveCredentials(run.ctx.paths.credentials, Credentials{}, run.ctx.io.err);
    EXPECT_EQ(testing::readText(path), R"({"expiry":"0001-01-01T00:00:00Z"})");
    testing::expectMode(path, 0600);
    testing::expectMode(dir.file("home/.mervane"), 0755);
    const std::string warning =
        "warning: the session file " + path + " was readable by other users; it is now readable by you only\n";
    // Windows has no group bits to take away: what the user's profile grants stays, and is no
    // reason for a warning.
    if (testing::permissionBits(path)) {
        EXPECT_EQ(run.err.str(), warning);
        saveCredentials(run.ctx.paths.credentials, Credentials{}, run.ctx.io.err);
        EXPECT_EQ(run.err.str(), warning);  // said once: the file is private now
    }

    // Saved through a symlink, the file does not take its target's mode.
    testing::writeText(dir.file("target"), "{}");
    testing::setPermissionBits(dir.file("target"), 0644);
    // Skipping here gives up only the symlink part. The expectations above have already run, and a
    // failure among them still fails the test.
    if (!testing::makeSymlink(dir.file("target"), dir.file("link"))) {
        GTEST_SKIP() << "this system makes no symbolic links for this user";
    }
    run.ctx.paths.credentials = dir.file("link");
    saveCredentials(run.ctx.paths.credentials, Credentials{}, run.ctx.io.err);
    testing::expectMode(dir.file("link"), 0600);
}

TEST(CredentialsFile, SaveFailureIsReported) {
    testing::TempDir dir;
    testing::TestRun run(dir);
    testing::writeText(dir.file("blocker"), "a file where a directory should be");
    // A regular file stands where the parent directory would go, so the directory cannot be made.
    // The failure must arrive as an Error and not be swallowed.
    run.ctx.paths.credentials = dir.file("blocker/credentials");
    EXPECT_THROW(saveCredentials(run.ctx.paths.credentials, Credentials{}, run.ctx.io.err), Error);
}

// Three updates are tried in order: without a session, with one, and with an edit that throws. The
// lock path is looked at last, after a save and an update have made the directory.
TEST(UpdateCredentials, EditsUnderTheLockAndSavesNothingOnFailure) {
    testing::TempDir dir;
    testing::TestRun run(dir);
    // The sample session has beta as its active organization, so reading Acme afterwards proves
    // that the edit reached the file.
    auto bump = [](Credentials& session) { session.activeOrganization = "Acme"; };
    try {
        updateCredentials(run.ctx.paths.credentials, run.ctx.mountedKeyPath, run.ctx.io.err, bump);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), errNotAuthenticated(run.ctx.mountedKeyPath).message());
    }
    // Without a session nothing is created, not even the lock's directory.
    EXPECT_FALSE(std::filesystem::exists(dir.file("home/.mervane")));
    saveCredentials(run.ctx.paths.credentials, sampleSession(), run.ctx.io.err);
    updateCredentials(run.ctx.paths.credentials, run.ctx.mountedKeyPath, run.ctx.io.err, bump);
    EXPECT_EQ(loadCredentials(run.ctx.paths.credentials).activeOrganization, "Acme");
    EXPECT_THROW(updateCredentials(run.ctx.paths.credentials, run.ctx.mountedKeyPath, run.ctx.io.err,
                                   [](Credentials& session) {
                                       // The record is changed before the throw, so finding Acme
                                       // below shows that the changed copy was dropped.
                                       session.activeOrganization = "lost";
                                       throw Error("refused");
                                   }),
                 Error);
    EXPECT_EQ(loadCredentials(run.ctx.paths.credentials).activeOrganization, "Acme");
    EXPECT_TRUE(std::filesystem::exists(credentialsLockPath(run.ctx.paths.credentials)));
}

// One thread waits for the writing process while this one keeps reading the file. Each text it
// reads must be a complete record from one of the two, whatever moment the read or the kill falls
// on.
TEST(CredentialsFile, KilledWriterLeavesAWholeFile) {
    testing::TempDir dir;
    std::string path = dir.file("home/.mervane/credentials");
    std::map<std::string, std::string> env = {{"HOME", dir.file("home")}, {"BRACKLE_CREDENTIALS", path}};
    // The probe rewrites the file with two large records in turn until it is killed after a second.
    std::atomic<bool> done{false};
    // The call returns only when the probe has ended, so it needs a thread of its own; the flag
    // then stops the reading loop.
    std::thread writer([&] {
        testing::runProgram(testing::probeProgram("save_probe"), {}, env, "", 1);
        done = true;
    });
    int reads = 0;
    int bad = 0;
    // Bounds the loop should the flag never be set; normally the probe's end comes long before.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::string text = testing::readText(path);
        if (text.empty()) continue;  // not written yet
        ++reads;
        try {
            std::string token = decodeCredentials(text).accessToken;
            // A record that was cut or mixed would fail to parse or hold a token of another
            // length. Both whole records have 200000 characters, beginning with a or b.
            if (token.size() != 200000 || (token[0] != 'a' && token[0] != 'b')) ++bad;
        } catch (const Error&) {
            ++bad;
        }
    }
    // Must come before the function returns: the thread uses locals by reference, and destroying a
    // thread that was not joined ends the program.
    writer.join();
    // Without at least one read, a count of no bad ones would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(bad, 0);
    std::string token = decodeCredentials(testing::readText(path)).accessToken;
    EXPECT_EQ(token.size(), 200000u);

    // What the killed save left beside the file goes with the next save, once old enough not to
    // be another save's.
    namespace fs = std::filesystem;
    // Counts the files whose names start with the temporary prefix; rfind with position 0 matches
    // only at the start. When asked to age them, it also sets their time back ten minutes, so that
    // the next save takes them for abandoned.
    auto temporaries = [&](bool age) {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(platform::pathFromUtf8(dir.file("home/.mervane")))) {
            if (platform::utf8FromPath(entry.path().filename()).rfind("credentials.tmp-", 0) != 0) continue;
            ++count;
            if (age) fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(10));
        }
        return count;
    };
    // The count is ignored, because the kill may have fallen between two saves and left nothing
    // behind.
    temporaries(true);
    std::ostringstream warnings;
    saveCredentials(path, decodeCredentials(testing::readText(path)), warnings);
    EXPECT_EQ(temporaries(false), 0);
}

}  // namespace
}  // namespace brackle
