#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "core/error.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "support/test_support.h"
#include "upkeep/upgrade.h"

namespace brackle {
namespace {

using testing::TempDir;
using testing::TestRun;

const std::string kRunning = "running: npm i -g @direriroz/uvo@latest\n";
// How the lookup failure names the search path: as the system's shell writes the variable.
const std::string kSearchPathName = testing::kPathListSeparator == ';' ? "%PATH%" : "$PATH";
const std::string kAdvice = " \u2014 install it yourself with: npm i -g @direriroz/uvo@latest";

// Installs the npm stand-in (tests/probes/npm_probe.cpp) into dir/bin, the way npm is installed
// on the system (a .cmd script on Windows), and returns that directory.
std::string installFakeNpm(const TempDir& dir) {
    const std::string bin = dir.file("bin");
    testing::installProbeAs(bin, "npm", testing::probeProgram("npm_probe"), testing::Launcher::CommandScript);
    platform::createDirectories(dir.file("record"), 0700);
    return bin;
}

// Runs a copy of the built program: on Windows an upgrade moves its own executable aside for a
// moment, which must not take the shared one away from tests running beside this one.
testing::ProcessResult runUpgrade(const TempDir& dir, const std::map<std::string, std::string>& env,
                                  const std::string& input = "", const std::string& workingDirectory = "") {
    const std::string copy = dir.file(std::string("self/brackle") + BRACKLE_EXE_SUFFIX);
    std::filesystem::create_directories(dir.file("self"));
    std::filesystem::copy_file(BRACKLE_EXE, copy, std::filesystem::copy_options::overwrite_existing);
    return testing::runProgram(copy, {"upgrade"}, env, input, 60, workingDirectory);
}

// The real key path decides end to end; on a machine that has one, upgrade must refuse instead.
bool machineHasMountedKey() { return mountedKeyPresent(defaultMountedKeyPath()); }

TEST(Upgrade, RunsNpmWithTheClientsOutputsAndReportsItsFailure) {
    if (machineHasMountedKey()) GTEST_SKIP() << "this machine has the Agent Vell key";
    struct Case {
        std::string status;
        int wantExit;
        std::string wantErrTail;
    };
    const Case cases[] = {
        {"0", 0, ""},
        {"1", 1, "error: npm install failed (exit status 1)" + kAdvice + "\n"},
        {"7", 1, "error: npm install failed (exit status 7)" + kAdvice + "\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string bin = installFakeNpm(dir);
        // Input on the client's stdin must not reach npm.
        auto result = runUpgrade(dir,
                                          {{"PATH", testing::searchPathWith(bin)},
                                           {"HOME", dir.file("home")},
                                           {"FAKE_NPM_RECORD", dir.file("record")},
                                           {"FAKE_NPM_STATUS", c.status}},
                                          "y\n", dir.path());
        EXPECT_EQ(result.status, c.wantExit);
        EXPECT_EQ(result.out, "npm-out\n");
        EXPECT_EQ(result.err, kRunning + "npm-err\n" + c.wantErrTail);
        EXPECT_EQ(testing::readText(dir.file("record/args")), "i\n-g\n@direriroz/uvo@latest\n");
        EXPECT_EQ(testing::readText(dir.file("record/stdin")), "empty\n");
        // Compared as paths: Windows may write the same directory with the other separator.
        std::string pwd = testing::readText(dir.file("record/pwd"));
        EXPECT_EQ(pwd.back(), '\n');
        EXPECT_EQ(std::filesystem::path(pwd.substr(0, pwd.size() - 1)), std::filesystem::path(dir.path()));
    }
}

TEST(Upgrade, ReportsNpmMissingFromThePath) {
    if (machineHasMountedKey()) GTEST_SKIP() << "this machine has the Agent Vell key";
    TempDir dir;
    platform::createDirectories(dir.file("empty"), 0700);
    auto result = runUpgrade(dir, {{"PATH", dir.file("empty")}, {"HOME", dir.file("home")}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kRunning + "error: npm install failed (exec: npm: executable file not found in " +
                              kSearchPathName + ")" + kAdvice + "\n");
}

// Earlier entries of the search path that hold an npm that cannot run are passed over, as the
// shell passes them over.
TEST(Upgrade, FindsNpmPastEntriesThatCannotRunIt) {
    if (machineHasMountedKey()) GTEST_SKIP() << "this machine has the Agent Vell key";
    TempDir dir;
    const std::string bin = installFakeNpm(dir);
    platform::createDirectories(dir.file("folder/npm"), 0700);
    std::string path = dir.file("folder") + testing::kPathListSeparator;
    if (testing::kPathListSeparator == ':') {
        // Mode bits say what may run only where there are mode bits.
        platform::createDirectories(dir.file("plain"), 0700);
        testing::writeText(dir.file("plain/npm"), "#!/bin/sh\nexit 9\n");
        ::chmod(dir.file("plain/npm").c_str(), 0644);
        path += dir.file("plain") + testing::kPathListSeparator;
    }
    auto result = runUpgrade(dir, {{"PATH", path + testing::searchPathWith(bin)},
                                   {"HOME", dir.file("home")},
                                   {"FAKE_NPM_RECORD", dir.file("record")},
                                   {"FAKE_NPM_STATUS", "0"}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "npm-out\n");
    EXPECT_EQ(result.err, kRunning + "npm-err\n");
}

TEST(Upgrade, RunsNpmFromAFolderWithBlanksAndAccents) {
    if (machineHasMountedKey()) GTEST_SKIP() << "this machine has the Agent Vell key";
    // Where the Node.js installer puts npm, under a profile with a blank and an accent.
    TempDir dir;
    const std::string bin = dir.file("Program Files (x86)/nod\u00e9js & co");
    testing::installProbeAs(bin, "npm", testing::probeProgram("npm_probe"), testing::Launcher::CommandScript);
    platform::createDirectories(dir.file("record"), 0700);
    auto result = runUpgrade(dir, {{"PATH", testing::searchPathWith(bin)},
                                   {"HOME", dir.file("home")},
                                   {"FAKE_NPM_RECORD", dir.file("record")}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, kRunning + "npm-err\n");
    EXPECT_EQ(testing::readText(dir.file("record/args")), "i\n-g\n@direriroz/uvo@latest\n");
}

// After npm, a `brackle` found first on PATH that is not the one in npm's global prefix (pnpm's,
// a project's) is named: npm's install leaves it as it was.
TEST(Upgrade, WarnsWhenAnotherBrackleRunsFirstOnThePath) {
    if (machineHasMountedKey()) GTEST_SKIP() << "this machine has the Agent Vell key";
    TempDir dir;
    const std::string bin = installFakeNpm(dir);
    const std::string prefix = dir.file("npm prefix");
    const std::string installed = platform::npmGlobalCommand(prefix, "brackle");
    const std::string globalBin = std::filesystem::path(installed).parent_path().string();
    const std::string probe = testing::probeProgram("npm_probe");
    testing::installProbeAs(globalBin, "brackle", probe, testing::Launcher::CommandScript);
    ASSERT_FALSE(platform::fileStamp(installed).empty()) << installed;
    const std::string other = dir.file("pnpm home");
    testing::installProbeAs(other, "brackle", probe, testing::Launcher::CommandScript);
    const std::string sep(1, testing::kPathListSeparator);
    struct Case {
        std::string path;
        std::map<std::string, std::string> extra;
        bool warns;
    } cases[] = {
        {other + sep + globalBin + sep + testing::searchPathWith(bin), {{"FAKE_NPM_PREFIX", prefix}}, true},
        {globalBin + sep + other + sep + testing::searchPathWith(bin), {{"FAKE_NPM_PREFIX", prefix}}, false},
        // npm cannot say where its prefix is: nothing to compare with, and the upgrade succeeded.
        {other + sep + testing::searchPathWith(bin), {}, false},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> env = {
            {"PATH", c.path}, {"HOME", dir.file("home")}, {"FAKE_NPM_RECORD", dir.file("record")}};
        env.insert(c.extra.begin(), c.extra.end());
        auto result = runUpgrade(dir, env);
        EXPECT_EQ(result.status, 0) << result.err;
        const std::string found = platform::fileStamp(other + "/brackle").empty() ? other + "\\brackle.cmd"
                                                                                  : other + "/brackle";
        const std::string warning = "warning: npm installed " + installed +
                                    ", but the brackle that runs first on PATH is " + found +
                                    ", which stays as it was \u2014 update it the way it was installed\n";
        EXPECT_EQ(result.err, kRunning + "npm-err\n" + (c.warns ? warning : "")) << c.path;
        EXPECT_EQ(testing::readText(dir.file("record/args")), "i\n-g\n@direriroz/uvo@latest\n");
    }
}

TEST(Upgrade, TheCommandStillStartsWhenTheClientEndsWhileNpmRuns) {
    if (machineHasMountedKey()) GTEST_SKIP() << "this machine has the Agent Vell key";
    TempDir dir;
    const std::string bin = installFakeNpm(dir);
    platform::createDirectories(dir.file("tmp"), 0700);
    const std::map<std::string, std::string> env = {{"PATH", testing::searchPathWith(bin)},
                                                    {"HOME", dir.file("home")},
                                                    {"TMPDIR", dir.file("tmp")},
                                                    {"FAKE_NPM_RECORD", dir.file("record")},
                                                    {"FAKE_NPM_END_CLIENT", "1"}};
    auto ended = runUpgrade(dir, env);
    EXPECT_NE(ended.status, 0);
    EXPECT_EQ(testing::readText(dir.file("record/args")), "i\n-g\n@direriroz/uvo@latest\n");

    // The command is where it was and starts; that start clears what the ended run moved aside.
    const std::string self = dir.file(std::string("self/brackle") + BRACKLE_EXE_SUFFIX);
    auto version = testing::runProgram(self, {"--version"}, {{"HOME", dir.file("home")}, {"TMPDIR", dir.file("tmp")}});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, testing::runBrackle({"--version"}, {}).out);
    for (const auto& entry : std::filesystem::directory_iterator(platform::pathFromUtf8(dir.file("tmp")))) {
        ADD_FAILURE() << "left in the temporary directory: " << platform::utf8FromPath(entry.path());
    }
}

// Points this process's search path at dir for the lifetime of the guard; in-process runs of
// upgrade look npm up there.
class SearchPath {
public:
    explicit SearchPath(const std::string& dir) {
        if (const char* old = std::getenv("PATH")) previous_ = old;
        testing::setProcessVariable("PATH", testing::searchPathWith(dir));
    }
    ~SearchPath() {
        if (previous_) {
            testing::setProcessVariable("PATH", *previous_);
        } else {
            testing::unsetProcessVariable("PATH");
        }
    }

private:
    std::optional<std::string> previous_;
};

TEST(Upgrade, TheMountedKeyFileAloneDecidesTheRefusal) {
    TempDir dir;
    SearchPath path(installFakeNpm(dir));
    testing::setProcessVariable("FAKE_NPM_RECORD", dir.file("record"));
    testing::setProcessVariable("FAKE_NPM_STATUS", "0");

    TestRun inside(dir);
    testing::writeText(*inside.ctx.mountedKeyPath, "");  // even an empty key file counts
    try {
        upgrade(inside.ctx);
        ADD_FAILURE() << "upgrade ran inside the Agent Vell";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(),
                  "this CLI is baked into the Agent Vell image and cannot update itself \u2014 "
                  "rebuild the image to advance it");
    }
    EXPECT_EQ(inside.out.str(), "");
    EXPECT_EQ(inside.err.str(), "");
    EXPECT_FALSE(platform::pathExists(dir.file("record/args")));

    // The key's directory without the key is no reason to refuse.
    platform::removeFile(*inside.ctx.mountedKeyPath);
    TestRun outside(dir);
    upgrade(outside.ctx);
    EXPECT_EQ(outside.err.str(), kRunning);
    EXPECT_EQ(testing::readText(dir.file("record/args")), "i\n-g\n@direriroz/uvo@latest\n");
}

}  // namespace
}  // namespace brackle
