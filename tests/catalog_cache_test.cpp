#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <iostream>

#include "catalog/catalog_cache.h"
#include "core/error.h"
#include "support/fake_http.h"
#include "support/fake_mcp_server.h"
#include "support/modes.h"
#include "support/test_support.h"

namespace brackle {
namespace {

using testing::TempDir;
using testing::TestRun;

std::string errorOf(std::string_view json) {
    try {
        decodeCatalog(json);
    } catch (const Error& e) {
        return e.message();
    }
    return "(no error)";
}

// One tool of each shape the file must keep apart: absent vs empty maps and lists, nested items,
// empty texts, and text that needs escaping.
Catalog fixture() {
    PropSchema checks;
    checks.type = "array";
    checks.items = std::make_shared<PropSchema>(PropSchema{"object", nullptr, "", ""});
    checks.description = "d";
    checks.pattern = "^x$";
    Tool full{"a_b", "say \"hi\"\n\ttab\\ \xc3\xa9\x01\b\f\r\x7f\xe2\x80\xa8 </>&",
              ToolSchema{"object", std::map<std::string, PropSchema>{{"z", {"string", nullptr, "", ""}}, {"checks", checks}},
                         std::vector<std::string>{"checks"}}};
    Tool bare{"bare", "", ToolSchema{}};
    Tool empty{"empty", "", ToolSchema{"", std::map<std::string, PropSchema>{}, std::vector<std::string>{}}};
    return Catalog{{full, bare, empty}};
}

const std::string kFixtureJson =
    R"({"tools":[{"name":"a_b","description":"say \"hi\"\n\ttab\\ )"
    "\xc3\xa9"
    R"(\u0001\b\f\r)"
    "\x7f\xe2\x80\xa8"
    R"( </>&","inputSchema":{"type":"object","properties":{)"
    R"("checks":{"type":"array","items":{"type":"object","items":null,"description":"","pattern":""},"description":"d","pattern":"^x$"},)"
    R"("z":{"type":"string","items":null,"description":"","pattern":""}},"required":["checks"]}},)"
    R"({"name":"bare","description":"","inputSchema":{"type":"","properties":null,"required":null}},)"
    R"({"name":"empty","description":"","inputSchema":{"type":"","properties":{},"required":[]}}]})";

TEST(EncodeCatalog, WritesEveryFieldInOrderCompactly) {
    EXPECT_EQ(encodeCatalog(fixture()), kFixtureJson);
    EXPECT_EQ(encodeCatalog(Catalog{}), R"({"tools":[]})");
}

TEST(EncodeCatalog, RoundTripsThroughDecodeKeepingNullApartFromEmpty) {
    const Catalog back = decodeCatalog(kFixtureJson);
    ASSERT_EQ(back.tools.size(), 3u);
    EXPECT_EQ(back.tools[0].description, fixture().tools[0].description);
    ASSERT_TRUE(back.tools[0].inputSchema.properties.has_value());
    const PropSchema& checks = back.tools[0].inputSchema.properties->at("checks");
    ASSERT_NE(checks.items, nullptr);
    EXPECT_EQ(checks.items->type, "object");
    EXPECT_EQ(checks.items->items, nullptr);
    EXPECT_FALSE(back.tools[1].inputSchema.properties.has_value());
    EXPECT_FALSE(back.tools[1].inputSchema.required.has_value());
    EXPECT_TRUE(back.tools[2].inputSchema.properties.has_value());
    EXPECT_TRUE(back.tools[2].inputSchema.required.has_value());
    EXPECT_EQ(encodeCatalog(back), kFixtureJson);
}

TEST(EncodeCatalog, ReplacesBytesThatAreNotUtf8SoTheFileStaysReadable) {
    Catalog cat{{Tool{"x\xff", "ok \xe2\x80", {}}}};
    const std::string json = encodeCatalog(cat);
    EXPECT_NE(json.find(R"("name":"x)" "\xef\xbf\xbd" R"(")"), std::string::npos) << json;
    EXPECT_EQ(decodeCatalog(json).tools[0].description, "ok \xef\xbf\xbd\xef\xbf\xbd");
}

TEST(DecodeCatalog, FollowsTheRecordRules) {
    struct Case {
        const char* name;
        std::string json;
        std::string wantEncoded;
    };
    const std::string empty = R"({"type":"","properties":null,"required":null})";
    const Case cases[] = {
        {"unknown members ignored, at any depth",
         R"({"v":2,"tools":[{"x":{"deep":[1,{"a":null}]},"name":"t","inputSchema":{"type":"object","$schema":"s",)"
         R"("properties":{"p":{"type":"integer","minimum":-1.5e3,"enum":[1,2]}}}}],"more":true})",
         R"({"tools":[{"name":"t","description":"","inputSchema":{"type":"object","properties":{"p":{"type":"integer",)"
         R"("items":null,"description":"","pattern":""}},"required":null}}]})"},
        {"null leaves every field as it was",
         R"({"tools":[{"name":null,"description":null,"inputSchema":{"type":null,"properties":null,"required":null}}]})",
         R"({"tools":[{"name":"","description":"","inputSchema":)" + empty + "}]}"},
        {"null items and null list entries",
         R"({"tools":[null,{"name":"n","inputSchema":{"properties":{"p":null,"q":{"items":null}},"required":[null,"q"]}}]})",
         R"({"tools":[{"name":"","description":"","inputSchema":)" + empty +
             R"(},{"name":"n","description":"","inputSchema":{"type":"","properties":{"p":{"type":"","items":null,)"
             R"("description":"","pattern":""},"q":{"type":"","items":null,"description":"","pattern":""}},"required":["","q"]}}]})"},
        {"repeated keys: the last wins",
         R"({"tools":[{"name":"old"}],"tools":[{"name":"a","name":"b","inputSchema":{"properties":{"p":{"type":"string"},)"
         R"("p":{"type":"number"}},"required":["x"],"required":[]}}]})",
         R"({"tools":[{"name":"b","description":"","inputSchema":{"type":"","properties":{"p":{"type":"number",)"
         R"("items":null,"description":"","pattern":""}},"required":[]}}]})"},
        {"keys match case-sensitively",
         R"({"Tools":[{"name":"x"}],"tools":[{"Name":"y","NAME":"z","inputschema":{"type":"object"}}]})",
         R"({"tools":[{"name":"","description":"","inputSchema":)" + empty + "}]}"},
        {"numbers beyond 64 bits in ignored members",
         R"({"tools":[{"name":"big","max":123456789012345678901234567890,"huge":1e400,"neg":-1E+999}]})",
         R"({"tools":[{"name":"big","description":"","inputSchema":)" + empty + "}]}"},
        {"null or no tools at all", "null", R"({"tools":[]})"},
        {"white space around the document", " \n{\"tools\":null}\t", R"({"tools":[]})"},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(encodeCatalog(decodeCatalog(c.json)), c.wantEncoded) << c.name;
            // A tool command's one-pass read caches exactly the same text.
            EXPECT_EQ(decodeCatalogForCommand(c.json, "t").cacheBytes, c.wantEncoded) << c.name;
        } catch (const Error& e) {
            ADD_FAILURE() << c.name << ": " << e.message();
        }
    }
}

TEST(DecodeCatalogForCommand, KeepsNamesAndTheFirstToolTheWordFinds) {
    const std::string json =
        R"({"tools":[{"name":"get_status","description":"first","inputSchema":{"properties":{"zarn_id":{"type":"string"}},)"
        R"("required":["zarn_id"]}},{"name":"other"},{"name":"get_status","description":"second"}]})";
    CatalogForCommand fetched = decodeCatalogForCommand(json, "get-status");
    ASSERT_TRUE(fetched.found);
    EXPECT_EQ(fetched.found->description, "first");
    ASSERT_TRUE(fetched.found->inputSchema.properties);
    EXPECT_EQ(fetched.found->inputSchema.properties->count("zarn_id"), 1u);
    ASSERT_EQ(fetched.names.tools.size(), 3u);
    EXPECT_EQ(fetched.names.tools[1].name, "other");
    EXPECT_EQ(fetched.cacheBytes, encodeCatalog(decodeCatalog(json)));
    EXPECT_FALSE(decodeCatalogForCommand(json, "Get-Status").found);
    EXPECT_FALSE(decodeCatalogForCommand(R"({"tools":[]})", "x").found);
}

TEST(DecodeCatalog, RefusesTextThatIsNotACatalogue) {
    struct Case {
        std::string json, want;
    };
    const std::string prefix = "cannot read the tool catalogue: ";
    const Case cases[] = {
        {"", "unexpected end of JSON input"},
        {" \n ", "unexpected end of JSON input"},
        {R"({"tools":[{"name":"x)", "unexpected end of JSON input"},
        {R"({"tools":[)", "invalid JSON: brackets do not balance, or text follows the value"},
        {R"({"tools":[]} x)", "invalid JSON: brackets do not balance, or text follows the value"},
        {R"({"tools":[]}{})", "invalid JSON: misplaced or missing commas, brackets or keys"},
        {R"({"tools":[] "x":1})", "invalid JSON: misplaced or missing commas, brackets or keys"},
        {R"({"tools":[],"x":[1 2]})", "invalid JSON: misplaced or missing commas, brackets or keys"},
        {"{\"tools\":[{\"name\":\"a\nb\"}]}", "invalid JSON: a control character inside a string"},
        {R"({"tools":[{"name":"a\qb"}]})", "invalid JSON: a malformed string"},
        {R"({"tools":[],"x":"\ud800"})", "invalid JSON: a malformed string"},
        {R"({"tools":[{"name":nul}]})", "invalid JSON: a malformed true, false or null"},
        {R"({"tools":[],})", "invalid JSON: misplaced or missing commas, brackets or keys"},
        {R"({"tools":[],"x":tru})", "invalid JSON: a malformed true, false or null"},
        {R"({"tools":[],"x":01})", "invalid JSON: a malformed number"},
        {R"({"tools":[],"x":01,"y":1e400})", "invalid JSON: a malformed number"},
        {"{\"tools\":[{\"name\":\"bad\xff\"}]}", "invalid JSON: the text is not valid UTF-8"},
        {"{\"ignored\xc3\":1,\"tools\":[]}", "invalid JSON: the text is not valid UTF-8"},
        {R"([])", prefix + "the catalogue must be an object, not an array"},
        {R"("tools")", prefix + "the catalogue must be an object, not a string"},
        {R"({"tools":{}})", prefix + "tools must be an array, not an object"},
        {R"({"tools":[{"name":5}]})", prefix + "tools[0].name must be a string, not a number"},
        {R"({"tools":[{},{"description":true}]})", prefix + "tools[1].description must be a string, not a boolean"},
        {R"({"tools":[{"inputSchema":{"required":"a"}}]})", prefix + "tools[0].inputSchema.required must be an array, not a string"},
        {R"({"tools":[{"inputSchema":{"required":["a",1]}}]})", prefix + "tools[0].inputSchema.required[1] must be a string, not a number"},
        {R"({"tools":[{"inputSchema":{"properties":{"p":{"items":{"type":[]}}}}}]})",
         prefix + "tools[0].inputSchema.properties.p.items.type must be a string, not an array"},
        {R"({"tools":[{"inputSchema":{"properties":[]}}]})", prefix + "tools[0].inputSchema.properties must be an object, not an array"},
        // A property name is server text: shown without driving the terminal or leaving the line.
        {"{\"tools\":[{\"inputSchema\":{\"properties\":{\"p\\u001b[2J\xc2\x9b\\n\":{\"type\":1}}}}]}",
         prefix + "tools[0].inputSchema.properties.p\\x1b[2J\\u009b\\n.type must be a string, not a number"},
        {R"({"tools":[{"name":"a","name":7}]})", prefix + "tools[0].name must be a string, not a number"},
        {R"({"tools":[{"name":7,"name":"a"}]})", prefix + "tools[0].name must be a string, not a number"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(c.json), c.want) << c.json;
        try {
            decodeCatalogForCommand(c.json, "x");
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.want) << c.json;
        }
    }
}

TEST(DecodeCatalog, InPlaceReadsTheSameWithOrWithoutSpareRoom) {
    std::string roomy = kFixtureJson;
    roomy.reserve(roomy.size() + 100);
    std::string tight = kFixtureJson;
    tight.shrink_to_fit();
    EXPECT_EQ(encodeCatalog(decodeCatalogInPlace(roomy)), kFixtureJson);
    EXPECT_EQ(encodeCatalog(decodeCatalogInPlace(tight)), kFixtureJson);
    std::string truncated = kFixtureJson.substr(0, 40);
    truncated.reserve(200);
    EXPECT_THROW(decodeCatalogInPlace(truncated), Error);
}

TEST(DecodeCatalog, SurvivesDeepNesting) {
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    EXPECT_EQ(errorOf(R"({"tools":[],"x":)" + deep + "}"), "invalid JSON: nested too deeply");
    std::string items = R"({"tools":[{"inputSchema":{"properties":{"p":)";
    for (int i = 0; i < 200; ++i) items += R"({"items":)";
    items += "null" + std::string(200, '}') + "}}}]}";
    const Catalog cat = decodeCatalog(items);
    const PropSchema* prop = &cat.tools[0].inputSchema.properties->at("p");
    int depth = 0;
    while (prop->items) prop = prop->items.get(), ++depth;
    EXPECT_EQ(depth, 199);
}

TEST(CacheFile, SaveWritesThePrivateFileAndLoadReadsItBack) {
    TempDir dir;
    TestRun run(dir);
    const std::string path = dir.file("home/.mervane/tools.json");
    saveCatalog(run.ctx, fixture());
    EXPECT_EQ(testing::readText(path), kFixtureJson);
    testing::expectMode(path, 0600);
    testing::expectMode(dir.file("home/.mervane"), 0700);
    EXPECT_EQ(loadCachedCatalog(run.ctx).tools.size(), 3u);

    // Saving what the file already holds leaves the file alone.
    const auto before = std::filesystem::last_write_time(path);
    std::filesystem::last_write_time(path, before - std::chrono::hours(1));
    saveCatalog(run.ctx, fixture());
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
    EXPECT_THROW(saveCatalog(run.ctx, fixture()), Error);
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

// Prints how long a platform-sized catalogue takes to read and write; no limit is asserted, since
// the machine's load decides the numbers.
TEST(CatalogueTiming, ReportsDecodeAndEncodeOfALargeCatalogue) {
    const Catalog big = testing::largeCatalogue();
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const auto start = Clock::now();
    const std::string json = encodeCatalog(big);
    const auto encoded = Clock::now();
    const Catalog back = decodeCatalog(json);
    const auto decoded = Clock::now();
    EXPECT_EQ(back.tools.size(), 1000u);
    EXPECT_EQ(encodeCatalog(back), json);
    std::cout << "catalogue of " << json.size() << " bytes: encode " << ms(encoded - start) << " ms, decode "
              << ms(decoded - encoded) << " ms\n";
}

}  // namespace
}  // namespace brackle
