#include <gtest/gtest.h>

#include "auth/credentials_store.h"
#include "core/error.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "settings/settings.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>

#include "support/fake_mcp_server.h"
#include "support/modes.h"
#include "support/test_support.h"

namespace brackle {
namespace {

Environment envOf(std::map<std::string, std::string, std::less<>> vars) { return Environment(std::move(vars)); }

TEST(EnvironmentValue, PrimaryTrimmedThenAlias) {
    struct Case {
        std::map<std::string, std::string, std::less<>> vars;
        std::string want;
    };
    const Case cases[] = {
        {{}, ""},
        {{{"BRACKLE_CACHE", "  /x/y  "}}, "/x/y"},
        {{{"BRACKLE_CACHE", " \t "}, {"MERVANE_CACHE", "/alias"}}, "/alias"},
        {{{"BRACKLE_CACHE", "/primary"}, {"MERVANE_CACHE", "/alias"}}, "/primary"},
        {{{"MERVANE_CACHE", " \xe3\x80\x80/alias\n"}}, "/alias"},
        {{{"BRACKLE_CACHE", ""}, {"MERVANE_CACHE", "  "}}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(environmentValue(envOf(c.vars), "BRACKLE_CACHE", "MERVANE_CACHE"), c.want);
    }
}

TEST(LocalPaths, OverrideHomeAndTempFallbacks) {
    using testing::kHomeVariable;
    using testing::native;
    EXPECT_EQ(cachePath(envOf({{kHomeVariable, "/home/u"}})), native("/home/u/.mervane/tools.json"));
    EXPECT_EQ(credentialsPath(envOf({{kHomeVariable, "/home/u/"}})), native("/home/u/.mervane/credentials"));
    // An override is used as it reads: no "~" expansion, no cleaning.
    EXPECT_EQ(cachePath(envOf({{kHomeVariable, "/home/u"}, {"BRACKLE_CACHE", " ~/c//x.json "}})), "~/c//x.json");
    EXPECT_EQ(credentialsPath(envOf({{"MERVANE_CREDENTIALS", "rel/creds"}})), "rel/creds");
    // No home directory: straight into the temporary directory.
    EXPECT_EQ(cachePath(envOf({{testing::kTempVariable, "/var/tmp"}})), native("/var/tmp/mervane-tools.json"));
    // Without any setting, the system's own default (/tmp; the Windows directory on Windows).
    EXPECT_EQ(credentialsPath(envOf({})),
              platform::joinPath({platform::tempDirectory(envOf({})), "mervane-credentials.json"}));
    EXPECT_EQ(platform::parentDirectory(credentialsPath(envOf({}))), platform::tempDirectory(envOf({})));
}

// With no home directory the session and the cache are looked for in the shared temporary folder,
// where anyone may put a file first.
TEST(SharedFolder, AFileAnotherUserCouldHaveWrittenIsNotUsed) {
    if (std::string_view(BRACKLE_EXE_SUFFIX) == ".exe") GTEST_SKIP() << "the temporary folder on Windows belongs to the user";
    testing::TempDir dir;
    const std::string shared = dir.file("shared tmp");
    std::filesystem::create_directories(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const std::string session = shared + "/mervane-credentials.json";
    const std::string cache = shared + "/mervane-tools.json";
    const std::string planted = R"({"active_organization":"theirs","organizations":{"theirs":{"access_token":"t","expiry":"2999-01-01T00:00:00Z"}}})";
    const std::string tools = R"({"tools":[{"name":"their_tool","description":"d","inputSchema":null}]})";
    const std::map<std::string, std::string> env = {{testing::kTempVariable, shared}};
    const std::string warning = "warning: " + session + " is not used: another user could have written it \u2014 set HOME\n";

    // Files of this user that only this user may write are used, as before.
    testing::writeText(session, planted);
    testing::writeText(cache, tools);
    std::filesystem::permissions(session, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::permissions(cache, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(platform::plantedInSharedFolder(session));
    auto orgs = testing::runBrackle({"orgs"}, env);
    EXPECT_EQ(orgs.err, "");
    EXPECT_EQ(orgs.out, "* theirs\n");
    EXPECT_NE(testing::runBrackle({"--complete", "fish", "brackle", "their"}, env).out.find("their-tool"), std::string::npos);

    // Writable by others, a link, or (as root) another user's: said once, then taken for absent.
    struct Plant {
        std::string name;
        std::function<bool()> make;
    };
    const Plant plants[] = {
        {"writable by others", [&] {
             std::filesystem::permissions(session, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                       std::filesystem::perms::others_write);
             return true;
         }},
        {"a link", [&] {
             std::filesystem::rename(session, dir.file("real session"));
             std::filesystem::create_symlink(dir.file("real session"), session);
             return true;
         }},
        {"another user's", [&] { return testing::giveToAnotherUser(session) && testing::giveToAnotherUser(cache); }},
    };
    for (const Plant& plant : plants) {
        std::filesystem::remove(session);
        testing::writeText(session, planted);
        std::filesystem::permissions(session, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        if (!plant.make()) {
            std::cout << "[  SKIPPED ] " << plant.name << ": changing a file's owner needs root\n";
            continue;
        }
        EXPECT_TRUE(platform::plantedInSharedFolder(session)) << plant.name;
        orgs = testing::runBrackle({"orgs"}, env);
        EXPECT_EQ(orgs.err.substr(0, warning.size()), warning) << plant.name;
        EXPECT_NE(orgs.err.find("error: not signed in"), std::string::npos) << orgs.err;
        EXPECT_EQ(orgs.out, "");
        const auto logout = testing::runBrackle({"logout"}, env);
        EXPECT_EQ(logout.status, 0) << plant.name;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(session))) << plant.name;  // not removed
        // A save neither follows nor replaces it.
        std::ostringstream err;
        EXPECT_EQ(testing::messageOf([&] { saveCredentials(session, Credentials{}, err); }),
                  "cannot save the session: another user could have written " + session + " \u2014 set HOME or BRACKLE_CREDENTIALS");
        EXPECT_EQ(testing::readText(session), planted) << plant.name;
    }
    if (testing::giveToAnotherUser(cache)) {
        // Another user's cache feeds neither completion nor a listing.
        EXPECT_EQ(testing::runBrackle({"--complete", "fish", "brackle", "their"}, env).out, "words\n");
    }

    // A tool command beside a cache others may write: said once, the catalogue fetched, the file
    // left as it was.
    std::filesystem::remove(session);
    std::filesystem::permissions(cache, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    testing::FakeHttpServer http;
    testing::FakeMcpServer mcp{http};
    mcp.setCatalog(R"({"tools":[{"name":"our_tool","description":"d","inputSchema":null}]})");
    mcp.setToolResult("our_tool", testing::FakeMcpServer::textResult("done"));
    http.start();
    auto toolEnv = env;
    toolEnv["BRACKLE_MCP_URL"] = mcp.url();
    toolEnv["BRACKLE_API_KEY"] = "mrv_shared_folder";
    const auto tool = testing::runBrackle({"our-tool"}, toolEnv);
    EXPECT_EQ(tool.status, 0) << tool.err;
    EXPECT_EQ(tool.out, "done\n");
    EXPECT_EQ(tool.err, "warning: " + cache + " is not used: another user could have written it \u2014 set HOME\n");
    EXPECT_EQ(testing::readText(cache), tools);
}

TEST(McpUrl, BlankCountsAsUnset) {
    EXPECT_EQ(mcpUrl(envOf({{"BRACKLE_MCP_URL", "   "}})), kDefaultMcpUrl);
    EXPECT_EQ(mcpUrl(envOf({{"MERVANE_MCP_URL", "http://127.0.0.1:9/x"}})), "http://127.0.0.1:9/x");
    EXPECT_TRUE(kDefaultMcpUrl.substr(0, 8) == "https://");
    EXPECT_TRUE(kDefaultMcpUrl.substr(kDefaultMcpUrl.size() - 7) == "/v1/mcp");
}

TEST(MountedKey, NamesOneFixedFileOrNone) {
    // On Windows "/run/..." is on the working directory's drive, where anyone may put the file.
    if (auto path = defaultMountedKeyPath()) {
        EXPECT_TRUE(platform::pathFromUtf8(*path).is_absolute()) << *path;
        EXPECT_EQ(*path, kMountedKeyPath);
    }
    EXPECT_FALSE(mountedKeyPresent(std::nullopt));
    EXPECT_FALSE(insideAgentVell(std::nullopt));
}

TEST(InsideAgentVell, TestsTheKeyDirectoryNotTheFile) {
    testing::TempDir dir;
    EXPECT_FALSE(insideAgentVell(dir.file("vell/mcp-key")));
    testing::writeText(dir.file("vell"), "a plain file");
    EXPECT_FALSE(insideAgentVell(dir.file("vell/mcp-key")));
    EXPECT_TRUE(insideAgentVell(dir.file("mcp-key")));  // the directory exists, the key does not
}

TEST(Paths, CleanAndJoin) {
    using testing::native;
    EXPECT_EQ(platform::cleanPath("a/./b/../c//"), native("a/c"));
    EXPECT_EQ(platform::cleanPath("./.claude/skills"), native(".claude/skills"));
    EXPECT_EQ(platform::cleanPath("/../x"), native("/x"));
    EXPECT_EQ(platform::cleanPath("../x/.."), "..");
    EXPECT_EQ(platform::cleanPath("a/.."), ".");
    EXPECT_EQ(platform::cleanPath("/"), native("/"));
    EXPECT_EQ(platform::joinPath({".", ".claude", "skills", "brackle"}), native(".claude/skills/brackle"));
}

TEST(Files, AtomicWriteCreatesPrivateFileAndKeepsExistingMode) {
    testing::TempDir dir;
    std::string path = dir.file("sub/f");
    platform::createDirectories(dir.file("sub"), 0700);
    platform::writeFileAtomic(path, "one", 0600);
    EXPECT_EQ(platform::readFile(path), "one");
    testing::expectMode(path, 0600);
    testing::writeText(path, "one");  // on Windows: a file with the inherited access list
    testing::setPermissionBits(path, 0640);
    platform::writeFileAtomic(path, "two", 0600);
    testing::expectMode(path, 0640);
    EXPECT_EQ(platform::readFile(path), "two");
    EXPECT_TRUE(platform::removeFile(path));
    EXPECT_FALSE(platform::removeFile(path));
    try {
        platform::readFile(path);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "open " + path + ": " + testing::missingFileMessage());
    }
}

std::string failureOf(const std::function<void()>& action) {
    try {
        action();
        return "";
    } catch (const Error& e) {
        return e.message();
    }
}

TEST(Files, StateFilesAreRegularFilesOfBoundedSize) {
    testing::TempDir dir;
    if (!testing::makeFifo(dir.file("fifo")) || !testing::makeSymlink("/dev/zero", dir.file("zero"))) {
        GTEST_SKIP() << "this system has no FIFOs and no /dev/zero";
    }
    testing::writeText(dir.file("ten"), "0123456789");
    struct Case {
        std::string name, want;
    };
    const Case cases[] = {
        {"fifo", "read " + dir.file("fifo") + ": not a regular file"},  // would wait for a writer
        {"zero", "read " + dir.file("zero") + ": not a regular file"},  // would never end
        {"", "read " + dir.file("") + ": not a regular file"},          // a directory
        {"ten", "read " + dir.file("ten") + ": larger than 9 bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { platform::readFile(dir.file(c.name), 9); }), c.want);
        EXPECT_EQ(failureOf([&] { platform::MappedFile(dir.file(c.name), 9); }), c.want);
    }
    EXPECT_EQ(platform::readFile(dir.file("ten"), 10), "0123456789");
    // A file the user names may be a pipe or a device, and is still cut off at the limit.
    EXPECT_EQ(failureOf([&] { platform::readFile(dir.file("zero"), 100000, platform::FileKinds::Any); }),
              "read " + dir.file("zero") + ": larger than 100000 bytes");
}

TEST(Files, OwnerOnlySaveTakesAccessAwayFromOthersAlsoThroughASymlink) {
    testing::TempDir dir;
    const std::string path = dir.file("secret");
    testing::writeText(path, "old");
    testing::setPermissionBits(path, 0644);
    if (!testing::permissionBits(path) && !testing::accessControlKept()) {
        GTEST_SKIP() << "this file system keeps neither permission bits nor access-control lists";
    }
    EXPECT_TRUE(platform::writeFileAtomic(path, "new", 0600, platform::ExistingAccess::OwnerOnly));
    testing::expectMode(path, 0600);
    EXPECT_FALSE(platform::writeFileAtomic(path, "newer", 0600, platform::ExistingAccess::OwnerOnly));
    EXPECT_EQ(testing::readText(path), "newer");

    testing::writeText(dir.file("target"), "old");
    testing::setPermissionBits(dir.file("target"), 0644);
    if (!testing::makeSymlink(dir.file("target"), dir.file("link"))) {
        GTEST_SKIP() << "this system makes no symbolic links for this user";
    }
    EXPECT_TRUE(platform::writeFileAtomic(dir.file("link"), "new", 0600, platform::ExistingAccess::OwnerOnly));
    testing::expectMode(dir.file("link"), 0600);
}

TEST(Files, SaveRemovesOnlyItsOwnStaleTemporaries) {
    testing::TempDir top;
    // A profile folder as users have them, with a blank and letters outside ASCII.
    const std::string dir = top.file("J\xc3\xb6rg B\xc3\xbcro");
    const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    const std::string names[] = {"f.tmp-Ab12Cd", "f.tmp-fresh1", "f.tmp-toolong", "g.tmp-Ab12Cd", "f.tmp-Ab12Cd.keep"};
    for (const auto& name : names) {
        testing::writeText(dir + "/" + name, "left by a killed save");
        if (name != "f.tmp-fresh1") std::filesystem::last_write_time(platform::pathFromUtf8(dir + "/" + name), longAgo);
    }
    platform::writeFileAtomic(dir + "/f", "saved", 0600);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(platform::pathFromUtf8(dir))) {
        left.push_back(platform::utf8FromPath(entry.path().filename()));
    }
    std::sort(left.begin(), left.end());
    // A fresh temporary may belong to a save running beside this one.
    EXPECT_EQ(left, (std::vector<std::string>{"f", "f.tmp-Ab12Cd.keep", "f.tmp-fresh1", "f.tmp-toolong", "g.tmp-Ab12Cd"}));
}

TEST(Files, SaveReplacesAFileThatIsOpenForReading) {
    if (testing::underWine()) {
        GTEST_SKIP() << "wine has no rename in place with POSIX semantics, and its older move refuses a file "
                        "that is open, as Windows does";
    }
    testing::TempDir dir;
    const std::string path = dir.file("tools.json");
    testing::writeText(path, "old content");
    // As a second brackle, an editor or a backup tool holds it while the save runs.
    platform::FileReader reader(path);
    platform::writeFileAtomic(path, "new content", 0600);
    EXPECT_EQ(testing::readText(path), "new content");
    char buffer[32];
    const std::size_t got = reader.read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got), "old content");
}

// Stands in for Windows, where a file that someone has open cannot be replaced by the older move:
// the rename in place comes first, the move with waits only after it.
TEST(Files, ReplacementTriesTheRenameInPlaceFirstAndWaitsOnlyForAFileInUse) {
    using platform::ReplaceResult;
    using platform::ReplaceStep;
    EXPECT_EQ(platform::kFirstReplaceStep, ReplaceStep::InPlace);
    struct Case {
        ReplaceStep step;
        ReplaceResult result;
        int moves;
        ReplaceStep want;
    };
    const Case cases[] = {
        {ReplaceStep::InPlace, ReplaceResult::Succeeded, 0, ReplaceStep::Done},
        {ReplaceStep::InPlace, ReplaceResult::Unsupported, 0, ReplaceStep::Move},  // before Windows 10 1709, FAT
        {ReplaceStep::InPlace, ReplaceResult::InUse, 0, ReplaceStep::Move},
        {ReplaceStep::InPlace, ReplaceResult::Failed, 0, ReplaceStep::Move},
        {ReplaceStep::Move, ReplaceResult::Succeeded, 1, ReplaceStep::Done},
        {ReplaceStep::Move, ReplaceResult::InUse, 1, ReplaceStep::WaitThenMove},
        {ReplaceStep::WaitThenMove, ReplaceResult::InUse, platform::kMostReplaceMoves - 1, ReplaceStep::WaitThenMove},
        {ReplaceStep::WaitThenMove, ReplaceResult::InUse, platform::kMostReplaceMoves, ReplaceStep::Fail},
        {ReplaceStep::WaitThenMove, ReplaceResult::Succeeded, 5, ReplaceStep::Done},
        {ReplaceStep::Move, ReplaceResult::Failed, 1, ReplaceStep::Fail},
        {ReplaceStep::Move, ReplaceResult::Unsupported, 1, ReplaceStep::Fail},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::nextReplaceStep(c.step, c.result, c.moves), c.want)
            << static_cast<int>(c.step) << " " << static_cast<int>(c.result) << " " << c.moves;
    }
}

TEST(Files, LockRefusesToFollowASymlink) {
    testing::TempDir dir;
    if (!testing::makeSymlink(dir.file("elsewhere"), dir.file("lock"))) {
        GTEST_SKIP() << "this system makes no symbolic links for this user";
    }
    // Windows (NTFS) shows the link as a reparse point, which the lock refuses. Wine makes a Unix
    // symlink and shows it as the file it names, so no program under wine can tell it is a link:
    // the refusal cannot be shown there.
    if (!testing::shownAsLink(dir.file("lock"))) {
        GTEST_SKIP() << "this system shows the link as the file it names (wine), so no program can refuse it";
    }
    EXPECT_EQ(failureOf([&] { platform::FileLock lock(dir.file("lock")); }),
              "open " + dir.file("lock") + ": " + testing::kSymlinkLoopMessage);
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
}

}  // namespace
}  // namespace brackle
