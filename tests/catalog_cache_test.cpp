#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>

#include "catalog/catalog_cache.h"
#include "catalog/catalog_json.h"
#include "core/error.h"
#include "support/catalog_fixture.h"
#include "support/fake_http.h"
#include "support/fake_mcp_server.h"
#include "support/modes.h"
#include "support/test_support.h"

namespace brackle {
namespace {

using testing::TempDir;
using testing::TestRun;

TEST(CacheFile, SaveWritesThePrivateFileAndLoadReadsItBack) {
    TempDir dir;
    TestRun run(dir);
    const std::string path = dir.file("home/.mervane/tools.json");
    saveCatalog(run.ctx, testing::catalogFixture());
    EXPECT_EQ(testing::readText(path), testing::kCatalogFixtureJson);
    testing::expectMode(path, 0600);
    testing::expectMode(dir.file("home/.mervane"), 0700);
    EXPECT_EQ(loadCachedCatalog(run.ctx).tools.size(), 3u);

    // Saving what the file already holds leaves the file alone.
    const auto before = std::filesystem::last_write_time(path);
    std::filesystem::last_write_time(path, before - std::chrono::hours(1));
    saveCatalog(run.ctx, testing::catalogFixture());
    EXPECT_EQ(std::filesystem::last_write_time(path), before - std::chrono::hours(1));

    // A rewrite replaces the content and keeps a mode the user chose.
    testing::writeText(path, testing::readText(path));  // on Windows: a file with the inherited access list
    testing::setPermissionBits(path, 0640);
    saveCatalog(run.ctx, Catalog{{Tool{"only", "", {}}}});
    testing::expectMode(path, 0640);
    EXPECT_EQ(loadCachedCatalog(run.ctx).tools[0].name, "only");
}

TEST(CacheFile, LoadRefusesMissingBrokenOrEmptyCaches) {
    TempDir dir;
    TestRun run(dir);
    const std::string path = dir.file("home/.mervane/tools.json");
    try {
        loadCachedCatalog(run.ctx);
        ADD_FAILURE() << "a missing cache loaded";
    } catch (const Error& e) {
        EXPECT_NE(e.message().find(path), std::string::npos) << e.message();
    }
    struct Case {
        std::string content, want;
    };
    const Case cases[] = {
        {R"({"tools":[]})", "cached catalogue is empty"},
        {"null", "cached catalogue is empty"},
        {"{}", "cached catalogue is empty"},
        {"", "unexpected end of JSON input"},
        {"not json", "invalid JSON: a malformed true, false or null"},
    };
    for (const auto& c : cases) {
        testing::writeText(path, c.content);
        try {
            loadCachedCatalog(run.ctx);
            ADD_FAILURE() << c.content;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.want) << c.content;
        }
    }
}

TEST(CacheFile, SaveFailsWhenTheDirectoryCannotBeMade) {
    TempDir dir;
    TestRun run(dir);
    testing::writeText(dir.file("home/.mervane"), "a file where the directory should be");
    EXPECT_THROW(saveCatalog(run.ctx, testing::catalogFixture()), Error);
}

TEST(CacheFile, CommandNamesComeSortedFromTheSameChecks) {
    TempDir dir;
    TestRun run(dir);
    const std::string path = dir.file("home/.mervane/tools.json");
    testing::writeText(path, R"({"tools":[{"name":"zeta_one","x":[1e999]},{"name":"Alpha"},{"name":"zeta_one"},null]})");
    EXPECT_EQ(loadCachedCommands(run.ctx), (std::vector<std::string>{"", "Alpha", "zeta-one", "zeta-one"}));

    // A cache the full load refuses is refused here too, with the same words.
    for (std::string content : {R"({"tools":[]})", R"({"tools":[{"name":"a"},{"inputSchema":{"required":[1]}}]})",
                                R"({"tools":[{"name":"a"}],"tools":[]})", "{\"tools\":[{\"name\":\"\xff\"}]}"}) {
        testing::writeText(path, content);
        std::string full, names;
        try {
            loadCachedCatalog(run.ctx);
        } catch (const Error& e) {
            full = e.message();
        }
        try {
            loadCachedCommands(run.ctx);
        } catch (const Error& e) {
            names = e.message();
        }
        EXPECT_FALSE(full.empty()) << content;
        EXPECT_EQ(names, full) << content;
    }
}

class ListingCommands : public ::testing::Test {
protected:
    TempDir dir;
    testing::FakeHttpServer http;
    testing::FakeMcpServer mcp{http};

    void SetUp() override {
        mcp.setCatalog(R"({"tools":[{"name":"from_server"}]})");
        http.start();
    }

    testing::ProcessResult listCommands() {
        return testing::runBrackle({"commands"}, {{"HOME", dir.file("home")},
                                                  {"BRACKLE_CACHE", dir.file("cache/tools.json")},
                                                  {"BRACKLE_MCP_URL", mcp.url()},
                                                  {"BRACKLE_API_KEY", "key-1"}});
    }
};

TEST_F(ListingCommands, AWarmCacheAnswersWithoutARequest) {
    testing::writeText(dir.file("cache/tools.json"),
                       R"({"tools":[{"name":"b_tool"},{"name":"a-tool"},{"name":"B"},{"name":"c\u001b]0;x\u0007\n"}]})");
    const auto result = listCommands();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "B\na-tool\nb-tool\nc\\x1b]0;x\\x07\\n\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(mcp.requests().empty());
}

TEST_F(ListingCommands, AnUnusableCacheIsFetchedAndRewritten) {
    for (std::string content : {"", "not json", R"({"tools":[]})", R"({"tools":[{"name":1}]})"}) {
        testing::writeText(dir.file("cache/tools.json"), content);
        const auto result = listCommands();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "from-server\n") << content;
        EXPECT_EQ(testing::readText(dir.file("cache/tools.json")),
                  R"({"tools":[{"name":"from_server","description":"","inputSchema":{"type":"","properties":null,"required":null}}]})");
    }
    EXPECT_EQ(mcp.methods(), std::vector<std::string>(4, "tools/list"));
}

TEST_F(ListingCommands, ASpecialFileAtTheCachePathIsNeitherWaitedOnNorReadWithoutEnd) {
    std::filesystem::create_directories(dir.file("cache"));
    const std::string path = dir.file("cache/tools.json");
    for (int i = 0; i < 2; ++i) {
        std::filesystem::remove(path);
        if (!(i == 0 ? testing::makeFifo(path) : testing::makeSymlink("/dev/zero", path))) {
            GTEST_SKIP() << "this system has no FIFOs and no /dev/zero";
        }
        const auto result = listCommands();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "from-server\n") << i;
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << i;
    }
}

}  // namespace
}  // namespace brackle
