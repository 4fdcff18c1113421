/*
 * Runs the two catalogue loaders against a fake MCP server in a temporary directory and checks
 * where the catalogue came from and what was left on disk. A test prepares the cache file and the
 * server's answer, loads, then compares such things as the result, the requests the server saw,
 * the cache file, the command index and the error stream. Order matters within a test, since a
 * later load starts from the files the one before it left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_cache.h"
#include "catalog/catalog_json.h"
#include "catalog/catalog_loader.h"
#include "catalog/command_index.h"
#include "core/error.h"
#include "core/version.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "support/dev_control_plane.h"
#include "support/fake_http.h"
#include "support/fake_mcp_server.h"
#include "support/test_support.h"

namespace brackle {
namespace {

// The second tool has no description or schema, so this text differs from the encoded form with
// its defaults, and a cache holding the server's raw text would be noticed.
const std::string kServerCatalog =
    R"({"tools":[{"name":"get_release_status","description":"d","inputSchema":{"type":"object",)"
    R"("properties":{"zarn_id":{"type":"string"}},"required":["zarn_id"]}},{"name":"list_zarns"}]})";
// Shares no tool name with the server's catalogue above, so the names alone tell which of the two
// was used.
const std::string kCachedCatalog = R"({"tools":[{"name":"cached_tool"}]})";

std::vector<std::string> names(const Catalog& cat) {
    std::vector<std::string> out;
    for (const auto& t : cat.tools) out.push_back(t.name);
    return out;
}

// Members are built in the order declared and destroyed in reverse. dir comes before run and http
// before mcp because the later ones are constructed from them; moving them would hand over an
// object not yet built.
class CatalogLoaderTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::FakeHttpServer http;
    testing::FakeMcpServer mcp{http};
    testing::TestRun run{dir};

    void SetUp() override {
        mcp.setCatalog(kServerCatalog);
        http.start();
        run.ctx.env.set("BRACKLE_MCP_URL", mcp.url());
        run.ctx.env.set("BRACKLE_API_KEY", "key-1");
    }

    std::string cacheFile() const { return cachePath(run.ctx.env); }

    std::string failure(CatalogSource source) {
        try {
            loadCatalog(run.ctx, source);
            return "no error";
        } catch (const Error& e) {
            return e.message();
        }
    }
};

TEST_F(CatalogLoaderTest, ForcedFetchAsksTheServerAndRewritesTheCache) {
    testing::writeText(cacheFile(), kCachedCatalog);
    Catalog cat = loadCatalog(run.ctx, CatalogSource::ForcedFetch);
    EXPECT_EQ(names(cat), (std::vector<std::string>{"get_release_status", "list_zarns"}));
    ASSERT_EQ(mcp.requests().size(), 1u);
    EXPECT_EQ(mcp.requests()[0].body, R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})");
    EXPECT_EQ(testing::readText(cacheFile()), encodeCatalog(cat));
    EXPECT_EQ(run.err.str(), "");
}

TEST_F(CatalogLoaderTest, CacheFirstUsesAUsableCacheWithoutAsking) {
    testing::writeText(cacheFile(), kCachedCatalog);
    EXPECT_EQ(names(loadCatalog(run.ctx, CatalogSource::CacheFirst)), std::vector<std::string>{"cached_tool"});
    EXPECT_TRUE(mcp.requests().empty());
}

TEST_F(CatalogLoaderTest, CacheFirstFetchesSilentlyWhenTheCacheIsUnusable) {
    // Each round leaves a usable cache behind; the next one damages it again (nullopt: no file).
    const std::vector<std::optional<std::string>> unusable = {
        std::nullopt, "", "not json", R"({"tools":[]})", R"({"tools":5})", R"({"tools":[]} x)"};
    // Well-formed JSON is among the rounds too: a catalogue without tools counts as unusable, just
    // like one with text after its end.
    for (std::size_t i = 0; i < unusable.size(); ++i) {
        if (unusable[i]) {
            testing::writeText(cacheFile(), *unusable[i]);
        } else {
            platform::removeFile(cacheFile());
        }
        Catalog cat = loadCatalog(run.ctx, CatalogSource::CacheFirst);
        EXPECT_EQ(cat.tools.size(), 2u) << i;
        EXPECT_EQ(testing::readText(cacheFile()), encodeCatalog(cat)) << i;
        // The server keeps counting over the rounds: one request after round 0, six after round 5.
        // A second request in a round, or a round served from the damaged cache, breaks the count.
        EXPECT_EQ(mcp.requests().size(), i + 1);
    }
    EXPECT_EQ(run.err.str(), "");
}

TEST_F(CatalogLoaderTest, EveryFetchLeavesTheCommandIndexOfTheCacheItWrote) {
    const CatalogForCommand fetched = loadCatalogForCommand(run.ctx, "list-zarns");
    ASSERT_TRUE(fetched.found);
    // Reads the index from disk at each call. An index that does not load turns into an empty
    // list, so the comparison fails and nothing is read from an empty optional.
    const auto listed = [&] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& c : loadCommandIndex(cacheFile()).value_or(std::vector<CommandSummary>{})) out.emplace_back(c.command, c.summary);
        return out;
    };
    const std::vector<std::pair<std::string, std::string>> both = {{"get-release-status", "d"}, {"list-zarns", ""}};
    EXPECT_EQ(listed(), both);

    mcp.setCatalog(R"({"tools":[{"name":"only_one","description":"first line\nsecond"}]})");
    loadCatalog(run.ctx, CatalogSource::ForcedFetch);
    EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::string>>{{"only-one", "first line"}}));
    // The server's text is the same as for the fetch before, so this checks that the index
    // survives a load with nothing new to cache.
    loadCatalogForCommand(run.ctx, "only-one");
    EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::string>>{{"only-one", "first line"}}));
    EXPECT_EQ(run.err.str(), "");
}

// A tool command that fetches the text it cached before reads only the tool it runs; whatever
// changed since (the text, the cache file, the program) has the whole read and cached again.
TEST_F(CatalogLoaderTest, TheTextCachedBeforeIsReadAgainOnlyForTheTool) {
    const std::string index = commandIndexPath(cacheFile());
    const std::string cached = encodeCatalog(decodeCatalog(kServerCatalog));
    const auto stamps = [&] { return platform::fileStamp(cacheFile()) + ' ' + platform::fileStamp(index); };
    ASSERT_TRUE(loadCatalogForCommand(run.ctx, "list-zarns").found);
    const std::string written = stamps();
    EXPECT_NE(testing::readText(index).find(std::string(kVersion) + ' '), std::string::npos);

    const CatalogForCommand found = loadCatalogForCommand(run.ctx, "get-release-status");
    ASSERT_TRUE(found.found);
    EXPECT_EQ(encodeCatalog(Catalog{{*found.found}}), encodeCatalog(Catalog{{decodeCatalog(kServerCatalog).tools[0]}}));
    // A word that finds nothing gets the names, for the suggestions.
    const CatalogForCommand missing = loadCatalogForCommand(run.ctx, "nothing-such");
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(names(missing.names), (std::vector<std::string>{"get_release_status", "list_zarns"}));
    // Neither the tool found nor the search without a result may write: the server sent the same
    // text each time, and both files still match it.
    EXPECT_EQ(stamps(), written);

    // The cache file replaced by another program: written again from the text.
    testing::writeText(cacheFile(), kCachedCatalog);
    loadCatalogForCommand(run.ctx, "list-zarns");
    EXPECT_EQ(testing::readText(cacheFile()), cached);

    // An index that another version wrote: this one checks the cache against its own writing.
    std::string text = testing::readText(index);
    // The search includes the space behind the version and the replacement leaves it in place, so
    // the index differs in its version alone.
    text.replace(text.find(std::string(kVersion) + ' '), kVersion.size(), "0.0.1-other");
    platform::writeFileAtomic(index, text, 0600);
    const std::string cacheStamp = platform::fileStamp(cacheFile());
    loadCatalogForCommand(run.ctx, "list-zarns");
    // The cache file is found to match and stays untouched, while the index is written again under
    // this version.
    EXPECT_EQ(platform::fileStamp(cacheFile()), cacheStamp);
    EXPECT_NE(testing::readText(index).find(std::string(kVersion) + ' '), std::string::npos);

    // Other text from the server.
    const std::string other = R"({"tools":[{"name":"list_zarns","description":"now described"}]})";
    mcp.setCatalog(other);
    loadCatalogForCommand(run.ctx, "list-zarns");
    EXPECT_EQ(testing::readText(cacheFile()), encodeCatalog(decodeCatalog(other)));
    EXPECT_EQ(run.err.str(), "");
}

TEST_F(CatalogLoaderTest, FetchFailuresAreReturnedAndNothingIsSaved) {
    // This text has two uses: it cannot be read as a catalogue, so CacheFirst has to ask the
    // server, and it would be gone if one of the failed fetches saved anything.
    testing::writeText(cacheFile(), "damaged");
    mcp.setCatalog(R"({"tools":[]})");
    EXPECT_EQ(failure(CatalogSource::ForcedFetch), "the server offered no tools");
    mcp.setRawAnswer("tools/list", testing::FakeMcpAnswer{503, "down", {}, "text/plain"});
    EXPECT_EQ(failure(CatalogSource::CacheFirst), "control plane returned HTTP 503: down");
    // A response without "result" leaves nothing to decode.
    mcp.setRawAnswer("tools/list", testing::FakeMcpAnswer{200, R"({"jsonrpc":"2.0","id":1})", {}, "application/json; charset=utf-8"});
    EXPECT_NE(failure(CatalogSource::ForcedFetch), "no error");
    EXPECT_EQ(testing::readText(cacheFile()), "damaged");
    EXPECT_EQ(run.err.str(), "");
}

TEST_F(CatalogLoaderTest, ACommandFetchThatFailsLeavesTheCacheAsItWas) {
    testing::writeText(cacheFile(), "damaged");
    // Long enough that cache text reaches the disk before the fault near its end.
    std::string faulty = testing::generatedCatalog(200);
    // The generated text ends in ]} and those two characters make way for one more tool and the
    // same ending. The 200 generated tools are numbered 0 to 199, so the faulty one is tools[200],
    // as the wanted message says.
    faulty.replace(faulty.size() - 2, 2, R"(,{"name":5}]})");
    struct Case {
        std::string catalog, want;
    };
    const Case cases[] = {
        {R"({"tools":[]})", "the server offered no tools"},
        {faulty, "cannot read the tool catalogue: tools[200].name must be a string, not a number"},
    };
    for (const auto& c : cases) {
        mcp.setCatalog(c.catalog);
        try {
            loadCatalogForCommand(run.ctx, "bench-tool-0001");
            ADD_FAILURE() << "no error: " << c.want;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.want);
        }
        EXPECT_EQ(testing::readText(cacheFile()), "damaged") << c.want;
        std::vector<std::string> files;
        // The cache file keeping its text is not enough: the listing also shows that the failed
        // load left no half-written file beside it.
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("home/.mervane"))) {
            files.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(files, std::vector<std::string>{"tools.json"}) << c.want;
    }
    EXPECT_EQ(run.err.str(), "");
}

TEST_F(CatalogLoaderTest, AnUnwritableCacheIsAWarningAndTheCatalogueStillServes) {
    testing::writeText(dir.file("blocker"), "a file where the cache directory should be");
    // A regular file stands where the directory is needed, so mkdir fails. The system's own
    // wording for that comes from notADirectoryMessage.
    run.ctx.paths.cache = dir.file("blocker/tools.json");
    const std::string warning = "warning: could not cache the tool catalogue: mkdir " + dir.file("blocker") + ": " +
                                testing::notADirectoryMessage() + "\n";
    Catalog cat = loadCatalog(run.ctx, CatalogSource::CacheFirst);
    EXPECT_EQ(cat.tools.size(), 2u);
    EXPECT_EQ(run.err.str(), warning);

    // Emptied so that the second load is checked for its own single warning and not for both
    // together.
    run.err.str("");
    CatalogForCommand fetched = loadCatalogForCommand(run.ctx, "list-zarns");
    EXPECT_EQ(fetched.names.tools.size(), 2u);
    ASSERT_TRUE(fetched.found);
    EXPECT_EQ(fetched.found->name, "list_zarns");
    EXPECT_EQ(run.err.str(), warning);
}

}  // namespace
}  // namespace brackle
