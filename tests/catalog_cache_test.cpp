#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "catalog/catalog_cache.h"
#include "catalog/catalog_json.h"
#include "core/error.h"
#include "platform/dirs.h"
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
    saveCatalog(run.ctx.paths.cache, testing::catalogFixture());
    EXPECT_EQ(testing::readText(path), testing::kCatalogFixtureJson);
    testing::expectMode(path, 0600);
    testing::expectMode(dir.file("home/.mervane"), 0700);
    EXPECT_EQ(loadCachedCatalog(run.ctx.paths.cache).tools.size(), 3u);

    // Saving what the file already holds leaves the file alone.
    const auto before = std::filesystem::last_write_time(path);
    std::filesystem::last_write_time(path, before - std::chrono::hours(1));
    saveCatalog(run.ctx.paths.cache, testing::catalogFixture());
    EXPECT_EQ(std::filesystem::last_write_time(path), before - std::chrono::hours(1));

    // A rewrite replaces the content and keeps a mode the user chose.
    testing::writeText(path, testing::readText(path));  // on Windows: a file with the inherited access list
    testing::setPermissionBits(path, 0640);
    saveCatalog(run.ctx.paths.cache, Catalog{{Tool{"only", "", {}}}});
    testing::expectMode(path, 0640);
    EXPECT_EQ(loadCachedCatalog(run.ctx.paths.cache).tools[0].name, "only");
}

TEST(CacheFile, OneToolIsReadAsTheWholeFileWouldFindIt) {
    TempDir dir;
    const std::string path = dir.file("tools.json");
    // Written by hand: a member the reader steps over holds what looks like a tool of another name.
    testing::writeText(path, R"({"tools":[{"name":"a","extra":{"name":"b","description":"","inputSchema":{"type":"object",)"
                             R"("properties":{"x":{"type":"string"}}}},"inputSchema":null}]})");
    EXPECT_FALSE(loadCachedTool(path, "b"));
    ASSERT_TRUE(loadCachedTool(path, "a"));

    // Saved by this program, the file is read from the tool's own text; the answers stay the same.
    const Catalog cat = testing::catalogFixture();
    saveCatalog(path, cat);
    for (const Tool& t : cat.tools) {
        const std::optional<Tool> found = loadCachedTool(path, commandName(t.name));
        ASSERT_TRUE(found) << t.name;
        EXPECT_EQ(encodeCatalog(Catalog{{*found}}), encodeCatalog(Catalog{{*find(cat, commandName(t.name))}}));
    }
    EXPECT_FALSE(loadCachedTool(path, "b"));
    EXPECT_THROW(loadCachedTool(dir.file("missing.json"), "a"), Error);
}

// Hands text to the writer in pieces of at most `piece` bytes, as the encoder does.
void writeInPieces(CacheFileWriter& writer, std::string_view text, std::size_t piece) {
    for (std::size_t at = 0; at < text.size(); at += piece) writer.write(text.substr(at, piece));
}

// The names of the temporaries left in a directory.
std::vector<std::string> temporariesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) names.push_back(name);
    }
    return names;
}

// Moves the file's modification time an hour back and returns it: a rewrite shows as a change.
std::filesystem::file_time_type backdate(const std::string& path) {
    const auto earlier = std::filesystem::last_write_time(path) - std::chrono::hours(1);
    std::filesystem::last_write_time(path, earlier);
    return earlier;
}

TEST(CacheFileWriter, RewritesTheFileOnlyWhenItDiffers) {
    TempDir dir;
    const std::string path = dir.file("cache/tools.json");
    // Several comparison chunks long, so that differences fall before, on and after their edges.
    std::string text;
    for (int i = 0; text.size() < 700000; ++i) text += "{\"name\":\"tool_" + std::to_string(i) + "\"},";
    const auto changedAt = [&](std::size_t at) {
        std::string changed = text;
        changed[at] = '#';
        return changed;
    };
    struct Case {
        const char* name;
        std::optional<std::string> old;  // nullopt: no file
    };
    const Case cases[] = {
        {"the same bytes", text},
        {"no file", std::nullopt},
        {"an empty file", ""},
        {"a difference at the start", changedAt(0)},
        {"a difference in the middle", changedAt(300001)},
        {"a difference on a chunk edge", changedAt(262144)},
        {"a difference at the end", changedAt(text.size() - 1)},
        {"a shorter file", text.substr(0, 500000)},
        {"a file cut on a chunk edge", text.substr(0, 262144)},
        {"a longer file", text + "more"},
    };
    for (const std::size_t piece : {text.size(), std::size_t{100003}}) {
        for (const auto& c : cases) {
            std::filesystem::remove(path);
            std::optional<std::filesystem::file_time_type> before;
            if (c.old) {
                testing::writeText(path, *c.old);
                before = backdate(path);
            }
            CacheFileWriter writer(path);
            writeInPieces(writer, text, piece);
            writer.commit();
            EXPECT_EQ(testing::readText(path), text) << c.name << ", pieces of " << piece;
            EXPECT_EQ(before && std::filesystem::last_write_time(path) == *before, c.old == text)
                << c.name << ", pieces of " << piece;
            EXPECT_EQ(temporariesIn(dir.file("cache")), std::vector<std::string>{}) << c.name;
            if (!c.old) testing::expectMode(path, 0600);
        }
    }
}

TEST(CacheFileWriter, TextThatIsAbandonedOrStartedAgainLeavesNoTrace) {
    TempDir dir;
    const std::string path = dir.file("tools.json");
    testing::writeText(path, "old text");
    const auto before = backdate(path);
    {
        CacheFileWriter abandoned(path);
        abandoned.write("new text");
    }
    {
        // What was written before the restart does not count, so nothing differs.
        CacheFileWriter restarted(path);
        restarted.write("other");
        restarted.restart();
        writeInPieces(restarted, "old text", 3);
        restarted.commit();
    }
    EXPECT_EQ(testing::readText(path), "old text");
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
    EXPECT_EQ(temporariesIn(dir.path()), std::vector<std::string>{});

    CacheFileWriter restarted(path);
    restarted.write("old text and more");
    restarted.restart();
    restarted.write("new");
    restarted.commit();
    EXPECT_EQ(testing::readText(path), "new");

    std::filesystem::remove(path);
    {
        CacheFileWriter abandoned(path);
        abandoned.write("never saved");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(temporariesIn(dir.path()), std::vector<std::string>{});
}

TEST(CacheFileWriter, AFailureWaitsForCommit) {
    TempDir dir;
    testing::writeText(dir.file("blocker"), "a file where the cache directory should be");
    CacheFileWriter writer(dir.file("blocker/tools.json"));
    EXPECT_NO_THROW(writeInPieces(writer, "some text", 4));
    for (int i = 0; i < 2; ++i) {
        try {
            writer.commit();
            ADD_FAILURE() << "saved under a file";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "mkdir " + dir.file("blocker") + ": " + testing::notADirectoryMessage());
        }
    }
}

TEST(CacheFile, LoadRefusesMissingBrokenOrEmptyCaches) {
    TempDir dir;
    TestRun run(dir);
    const std::string path = dir.file("home/.mervane/tools.json");
    try {
        loadCachedCatalog(run.ctx.paths.cache);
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
            loadCachedCatalog(run.ctx.paths.cache);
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
    EXPECT_THROW(saveCatalog(run.ctx.paths.cache, testing::catalogFixture()), Error);
}

TEST(CacheFile, CommandNamesComeSortedFromTheSameChecks) {
    TempDir dir;
    TestRun run(dir);
    const std::string path = dir.file("home/.mervane/tools.json");
    testing::writeText(path, R"({"tools":[{"name":"zeta_one","x":[1e999]},{"name":"Alpha"},{"name":"zeta_one"},null]})");
    EXPECT_EQ(loadCachedCommands(run.ctx.paths.cache), (std::vector<std::string>{"", "Alpha", "zeta-one", "zeta-one"}));

    // A cache the full load refuses is refused here too, with the same words.
    for (std::string content : {R"({"tools":[]})", R"({"tools":[{"name":"a"},{"inputSchema":{"required":[1]}}]})",
                                R"({"tools":[{"name":"a"}],"tools":[]})", "{\"tools\":\xff[{\"name\":\"a\"}]}"}) {
        testing::writeText(path, content);
        std::string full, names;
        try {
            loadCachedCatalog(run.ctx.paths.cache);
        } catch (const Error& e) {
            full = e.message();
        }
        try {
            loadCachedCommands(run.ctx.paths.cache);
        } catch (const Error& e) {
            names = e.message();
        }
        EXPECT_FALSE(full.empty()) << content;
        EXPECT_EQ(names, full) << content;
    }
}

// Commands killed while they save leave temporaries beside the cache and its index. A later save
// keeps those young enough to be another save's, and removes the older ones, also when it finds
// the catalogue unchanged and writes nothing.
TEST(CacheFile, TemporariesOfKilledSavesGoWithTheNextSave) {
    // Hundreds of processes killed in the middle of a write stall wine's server for every test
    // running beside this one (a sign-in test's exit waited past its time limit), and this test's
    // own runs overran their limits there.
    if (testing::underWine()) GTEST_SKIP() << "wine stalls under hundreds of killed processes";
    namespace fs = std::filesystem;
    TempDir dir;
    testing::FakeHttpServer http;
    testing::FakeMcpServer mcp{http};
    http.start();
    // As users' paths are: a blank and an accent in the directory.
    const std::string cacheDir = dir.file("cach\u00e9 dir");
    const std::map<std::string, std::string> env = {{"HOME", dir.file("home")},
                                                    {"BRACKLE_CACHE", cacheDir + "/tools.json"},
                                                    {"BRACKLE_MCP_URL", mcp.url()},
                                                    {"BRACKLE_API_KEY", "key-1"}};
    Catalog big = testing::largeCatalogue();
    const std::string first = encodeCatalog(big);
    big.tools.front().description += " (changed)";
    const std::string second = encodeCatalog(big);
    auto refresh = [&](std::chrono::milliseconds limit) {
        return testing::runProgramWithin(BRACKLE_EXE, {"--refresh"}, env, "", limit);
    };
    // Dates every temporary beside the cache `age` back, and returns how many there are.
    auto leftovers = [&](std::optional<std::chrono::minutes> age = std::nullopt) {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(platform::pathFromUtf8(cacheDir))) {
            if (platform::utf8FromPath(entry.path().filename()).find(".tmp-") == std::string::npos) continue;
            ++count;
            if (age) fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - *age);
        }
        return count;
    };

    mcp.setCatalog(first);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(refresh(std::chrono::seconds(60)).status, 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Kills spread over the whole of a save, alternating catalogues so that every save writes;
    // at most 200 of them, and two minutes in all.
    std::mt19937 random(24);
    std::uniform_int_distribution<long long> share(5, 100);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int i = 0; i < 200 && std::chrono::steady_clock::now() < bound; ++i) {
        mcp.setCatalog(i % 2 == 0 ? second : first);
        refresh(std::chrono::milliseconds(std::max<long long>(1, took.count() * share(random) / 100)));
    }
    const int killed = leftovers(std::chrono::minutes(0));
    ASSERT_GT(killed, 0) << "no kill fell inside a save";

    mcp.setCatalog(first);
    ASSERT_EQ(refresh(std::chrono::seconds(60)).status, 0);
    EXPECT_EQ(leftovers(), killed) << "a young temporary may belong to a save still running";

    leftovers(std::chrono::minutes(10));
    // The catalogue is the one the cache holds: this save writes nothing, and still tidies up.
    const std::string before = testing::readText(cacheDir + "/tools.json");
    ASSERT_EQ(refresh(std::chrono::seconds(60)).status, 0);
    EXPECT_EQ(testing::readText(cacheDir + "/tools.json"), before);
    EXPECT_EQ(leftovers(), 0);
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
