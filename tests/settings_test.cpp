#include <gtest/gtest.h>

#include "core/error.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "settings/settings.h"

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
    EXPECT_EQ(cachePath(envOf({{"HOME", "/home/u"}})), "/home/u/.mervane/tools.json");
    EXPECT_EQ(credentialsPath(envOf({{"HOME", "/home/u/"}})), "/home/u/.mervane/credentials");
    // An override is used as it reads: no "~" expansion, no cleaning.
    EXPECT_EQ(cachePath(envOf({{"HOME", "/home/u"}, {"BRACKLE_CACHE", " ~/c//x.json "}})), "~/c//x.json");
    EXPECT_EQ(credentialsPath(envOf({{"MERVANE_CREDENTIALS", "rel/creds"}})), "rel/creds");
    // No home directory: straight into the temporary directory.
    EXPECT_EQ(cachePath(envOf({{"TMPDIR", "/var/tmp"}})), "/var/tmp/mervane-tools.json");
    EXPECT_EQ(credentialsPath(envOf({})), "/tmp/mervane-credentials.json");
}

TEST(McpUrl, BlankCountsAsUnset) {
    EXPECT_EQ(mcpUrl(envOf({{"BRACKLE_MCP_URL", "   "}})), kDefaultMcpUrl);
    EXPECT_EQ(mcpUrl(envOf({{"MERVANE_MCP_URL", "http://127.0.0.1:9/x"}})), "http://127.0.0.1:9/x");
    EXPECT_TRUE(kDefaultMcpUrl.substr(0, 8) == "https://");
    EXPECT_TRUE(kDefaultMcpUrl.substr(kDefaultMcpUrl.size() - 7) == "/v1/mcp");
}

TEST(InsideAgentVell, TestsTheKeyDirectoryNotTheFile) {
    testing::TempDir dir;
    EXPECT_FALSE(insideAgentVell(dir.file("vell/mcp-key")));
    testing::writeText(dir.file("vell"), "a plain file");
    EXPECT_FALSE(insideAgentVell(dir.file("vell/mcp-key")));
    EXPECT_TRUE(insideAgentVell(dir.file("mcp-key")));  // the directory exists, the key does not
}

TEST(Paths, CleanAndJoin) {
    EXPECT_EQ(platform::cleanPath("a/./b/../c//"), "a/c");
    EXPECT_EQ(platform::cleanPath("./.claude/skills"), ".claude/skills");
    EXPECT_EQ(platform::cleanPath("/../x"), "/x");
    EXPECT_EQ(platform::cleanPath("../x/.."), "..");
    EXPECT_EQ(platform::joinPath({".", ".claude", "skills", "brackle"}), ".claude/skills/brackle");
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
        EXPECT_EQ(e.message(), "open " + path + ": No such file or directory");
    }
}

}  // namespace
}  // namespace brackle
