#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/catalog_cache.h"
#include "catalog/catalog_json.h"
#include "catalog/command_index.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "support/catalog_fixture.h"
#include "support/modes.h"
#include "support/test_support.h"

namespace brackle {
namespace {

using testing::TempDir;

Catalog catalogOf(std::vector<Tool> tools) { return Catalog{std::move(tools)}; }

TEST(CommandIndex, ListsEachTypeableCommandWithItsSummaryInOrder) {
    const Catalog cat = catalogOf({
        Tool{"get_status", "Show it.\nSecond line.", {}},
        Tool{"tabbed\tname", "never listed", {}},
        Tool{"new\nline", "never listed", {}},
        Tool{"deploy", "\x1b[31m\tred " + std::string(120, 'x'), {}},
        Tool{"deploy", "the same command again", {}},
        Tool{"caf\xc3\xa9", "", {}},
    });
    const std::string text = encodeCommandIndex("1:2:3:4.5", "0.1.0 12.00ab.00cd", cat);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "brackle-command-index-2\t1:2:3:4.5\t0.1.0 12.00ab.00cd\n");

    const std::vector<CommandSummary> want = {
        {"get-status", "Show it."},
        {"deploy", "\\x1b[31m red " + std::string(90, 'x') + "\u2026"},
        {"deploy", "the same command again"},
        {"caf\xc3\xa9", ""},
    };
    EXPECT_EQ(decodeCommandIndex(text, "1:2:3:4.5"), want);

    // Text that another cache file's index holds, or that was cut short, is not believed.
    EXPECT_EQ(decodeCommandIndex(text, "1:2:3:4.6"), std::nullopt);
    EXPECT_EQ(decodeCommandIndex(text.substr(0, text.size() - 1), "1:2:3:4.5"), std::nullopt);
    EXPECT_EQ(decodeCommandIndex("brackle-command-index-2\t1:2:3:4.5\t\nno tab\n", "1:2:3:4.5"), std::nullopt);
    EXPECT_EQ(decodeCommandIndex("brackle-command-index-1\t1:2:3:4.5\na\tb\n", "1:2:3:4.5"), std::nullopt);
    EXPECT_EQ(decodeCommandIndex("", "1:2:3:4.5"), std::nullopt);
}

class CommandIndexFile : public ::testing::Test {
protected:
    TempDir dir;
    std::string cache = dir.file("caché dir/tools.json");
    std::string index = commandIndexPath(cache);

    std::optional<std::vector<CommandSummary>> listed() const { return loadCommandIndex(cache); }
};

TEST_F(CommandIndexFile, FollowsEverySaveOfTheCache) {
    EXPECT_EQ(listed(), std::nullopt);
    const Catalog first = testing::catalogFixture();
    saveCatalog(cache, first);
    EXPECT_EQ(index, cache + ".index");
    testing::expectMode(index, 0600);
    EXPECT_EQ(listed(), summarizeCommands(first));

    // The same catalogue again: neither file is written.
    const std::string stampBefore = platform::fileStamp(index);
    saveCatalog(cache, first);
    EXPECT_EQ(platform::fileStamp(index), stampBefore);
    EXPECT_EQ(listed(), summarizeCommands(first));

    const Catalog second = catalogOf({Tool{"only_tool", "Does one thing.", {}}});
    saveCatalog(cache, second);
    EXPECT_EQ(listed(), summarizeCommands(second));

    // A cache put in place by another program, even of the same size, or edited where it lies,
    // leaves the index unbelieved.
    platform::writeFileAtomic(cache, encodeCatalog(catalogOf({Tool{"only_toop", "Does one thing.", {}}})), 0600);
    EXPECT_EQ(listed(), std::nullopt);
    saveCatalog(cache, second);
    ASSERT_TRUE(listed());
    testing::writeText(cache, encodeCatalog(first));
    EXPECT_EQ(listed(), std::nullopt);

    // Without the cache there is nothing to list.
    saveCatalog(cache, second);
    std::filesystem::remove(platform::pathFromUtf8(cache));
    EXPECT_EQ(listed(), std::nullopt);
}

TEST_F(CommandIndexFile, AnIndexThatCannotBeWrittenOnlyCostsTime) {
    // A directory where the index goes: the save of the cache still succeeds, and nothing is listed.
    std::filesystem::create_directories(platform::pathFromUtf8(index));
    saveCatalog(cache, testing::catalogFixture());
    EXPECT_EQ(loadCachedCatalog(cache).tools.size(), testing::catalogFixture().tools.size());
    EXPECT_EQ(listed(), std::nullopt);
}

}  // namespace
}  // namespace brackle
