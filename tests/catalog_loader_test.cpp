#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_cache.h"
#include "catalog/catalog_json.h"
#include "catalog/catalog_loader.h"
#include "core/error.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "support/fake_http.h"
#include "support/fake_mcp_server.h"
#include "support/test_support.h"

namespace brackle {
namespace {

const std::string kServerCatalog =
    R"({"tools":[{"name":"get_release_status","description":"d","inputSchema":{"type":"object",)"
    R"("properties":{"zarn_id":{"type":"string"}},"required":["zarn_id"]}},{"name":"list_zarns"}]})";
const std::string kCachedCatalog = R"({"tools":[{"name":"cached_tool"}]})";

std::vector<std::string> names(const Catalog& cat) {
    std::vector<std::string> out;
    for (const auto& t : cat.tools) out.push_back(t.name);
    return out;
}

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
    for (std::size_t i = 0; i < unusable.size(); ++i) {
        if (unusable[i]) {
            testing::writeText(cacheFile(), *unusable[i]);
        } else {
            platform::removeFile(cacheFile());
        }
        Catalog cat = loadCatalog(run.ctx, CatalogSource::CacheFirst);
        EXPECT_EQ(cat.tools.size(), 2u) << i;
        EXPECT_EQ(testing::readText(cacheFile()), encodeCatalog(cat)) << i;
        EXPECT_EQ(mcp.requests().size(), i + 1);
    }
    EXPECT_EQ(run.err.str(), "");
}

TEST_F(CatalogLoaderTest, FetchFailuresAreReturnedAndNothingIsSaved) {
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

TEST_F(CatalogLoaderTest, AnUnwritableCacheIsAWarningAndTheCatalogueStillServes) {
    testing::writeText(dir.file("blocker"), "a file where the cache directory should be");
    run.ctx.paths.cache = dir.file("blocker/tools.json");
    Catalog cat = loadCatalog(run.ctx, CatalogSource::CacheFirst);
    EXPECT_EQ(cat.tools.size(), 2u);
    const std::string err = run.err.str();
    const std::string prefix = "warning: could not cache the tool catalogue: ";
    EXPECT_EQ(err.substr(0, prefix.size()), prefix) << err;
    EXPECT_GT(err.size(), prefix.size() + 1);
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
}  // namespace brackle
