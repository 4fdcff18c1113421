/*
 * Checks the catalogue encoder and the several ways of reading a catalogue: the whole decode, the
 * one-pass read for a command, the summary, the names and the search in cached text. Many tests go
 * round through text: a server document is decoded, encoded again and compared with the exact
 * cache text wanted, which covers field order, defaults and nulls at once. The shorter reads are
 * held to the whole decode as their reference. Where a read takes a padded view, the PaddedBytes
 * behind it has to stay alive through the call.
 */
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog_json.h"
#include "core/error.h"
#include "json/limits.h"
#include "support/catalog_fixture.h"
#include "support/dev_control_plane.h"

namespace brackle {
namespace {

// Turns both outcomes into one string, so an accepted text can be compared with "(no error)" just
// as a refusal is with its message.
std::string errorOf(std::string_view json) {
    try {
        decodeCatalog(json);
    } catch (const Error& e) {
        return e.message();
    }
    return "(no error)";
}

// A tool command's read, with the cache text it wrote.
struct ForCommand {
    CatalogForCommand fetched;
    std::string cacheText;
};

// The padded buffer and the sink outlive the decode, which reads a view of the one and writes into
// the other. The cache text is taken out after the decode has returned, when it is complete.
ForCommand forCommand(std::string_view json, std::string_view word) {
    const platform::PaddedBytes padded(json);
    CacheTextString cache;
    CatalogForCommand fetched = decodeCatalogForCommand(padded.view(), word, cache);
    return {std::move(fetched), std::move(cache.text)};
}

TEST(EncodeCatalog, WritesEveryFieldInOrderCompactly) {
    EXPECT_EQ(encodeCatalog(testing::catalogFixture()), testing::kCatalogFixtureJson);
    EXPECT_EQ(encodeCatalog(Catalog{}), R"({"tools":[]})");
}

TEST(EncodeCatalog, RoundTripsThroughDecodeKeepingNullApartFromEmpty) {
    const Catalog back = decodeCatalog(testing::kCatalogFixtureJson);
    ASSERT_EQ(back.tools.size(), 3u);
    EXPECT_EQ(back.tools[0].description, testing::catalogFixture().tools[0].description);
    ASSERT_TRUE(back.tools[0].inputSchema.properties.has_value());
    const PropSchema& checks = back.tools[0].inputSchema.properties->at("checks");
    ASSERT_NE(checks.items, nullptr);
    EXPECT_EQ(checks.items->type, "object");
    EXPECT_EQ(checks.items->items, nullptr);
    // The second tool has no properties or required list and the third has empty ones. An optional
    // without a value stands for null and an engaged empty one for {} or [], and encoding must
    // give back whichever came in.
    EXPECT_FALSE(back.tools[1].inputSchema.properties.has_value());
    EXPECT_FALSE(back.tools[1].inputSchema.required.has_value());
    EXPECT_TRUE(back.tools[2].inputSchema.properties.has_value());
    EXPECT_TRUE(back.tools[2].inputSchema.required.has_value());
    EXPECT_EQ(encodeCatalog(back), testing::kCatalogFixtureJson);
}

TEST(EncodeCatalog, ReplacesBytesThatAreNotUtf8SoTheFileStaysReadable) {
    Catalog cat{{Tool{"x\xff", "ok \xe2\x80", {}}}};
    const std::string json = encodeCatalog(cat);
    EXPECT_NE(json.find(R"("name":"x)" "\xef\xbf\xbd" R"(")"), std::string::npos) << json;
    // The description ends in the first two bytes of a three-byte character, and each of them
    // becomes a U+FFFD of its own.
    EXPECT_EQ(decodeCatalog(json).tools[0].description, "ok \xef\xbf\xbd\xef\xbf\xbd");
}

TEST(DecodeCatalog, ReadsStringsThatAreNotUtf8AsEveryReaderDoes) {
    // One bad byte lies in the key of an ignored member, right before its closing quote, and one
    // in a name that is kept. The first must not swallow the quote, or the rest of the document
    // would be misread.
    const std::string server = "{\"ignored\xc3\":1,\"tools\":[{\"name\":\"bad\xff\",\"description\":\"d\"}]}";
    EXPECT_EQ(decodeCatalog(server).tools[0].name, "bad\xef\xbf\xbd");
    const platform::PaddedBytes padded(server);
    // The word carries U+FFFD itself, so the search has to compare it with the repaired name and
    // not with the server's bytes.
    const auto [fetched, cacheText] = forCommand(server, "bad\xef\xbf\xbd");
    ASSERT_TRUE(fetched.found.has_value());
    EXPECT_EQ(cacheText, encodeCatalog(decodeCatalog(server)));
    EXPECT_EQ(decodeToolNames(padded.view()), std::vector<std::string>{"bad\xef\xbf\xbd"});
}

TEST(DecodeCatalog, FollowsTheRecordRules) {
    struct Case {
        const char* name;
        std::string json;
        std::string wantEncoded;
    };
    // An input schema as it is encoded when the server gave none or only nulls: type falls back to
    // an empty string, while properties and required stay null.
    const std::string empty = R"({"type":"","properties":null,"required":null})";
    // Each wanted text is the full encoding, so a case also pins the defaults of members it does
    // not mention. For instance a tool given as null becomes a tool with empty name and
    // description, not a gap in the list, and the repeated property p ends as number because the
    // later schema replaces the one with string.
    const Case cases[] = {
        {"unknown members ignored, at any depth",
         R"({"v":2,"tools":[{"x":{"deep":[1,{"a":null}]},"name":"t","inputSchema":{"type":"object","$schema":"s",)"
         R"("properties":{"p":{"type":"integer","minimum":-1.5e3,"examples":[1,2]}}}}],"more":true})",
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
            EXPECT_EQ(forCommand(c.json, "t").cacheText, c.wantEncoded) << c.name;
        } catch (const Error& e) {
            ADD_FAILURE() << c.name << ": " << e.message();
        }
    }
}

TEST(DecodeCatalogForCommand, KeepsNamesAndTheFirstToolTheWordFinds) {
    const std::string json =
        R"({"tools":[{"name":"get_status","description":"first","inputSchema":{"properties":{"zarn_id":{"type":"string"}},)"
        R"("required":["zarn_id"]}},{"name":"other"},{"name":"get_status","description":"second"}]})";
    // The word has a hyphen where the tool name has an underscore, and two tools match it. Their
    // descriptions tell them apart. Letter case is not bridged that way, as Get-Status below
    // shows.
    const auto [fetched, cacheText] = forCommand(json, "get-status");
    ASSERT_TRUE(fetched.found);
    EXPECT_EQ(fetched.found->description, "first");
    ASSERT_TRUE(fetched.found->inputSchema.properties);
    EXPECT_EQ(fetched.found->inputSchema.properties->count("zarn_id"), 1u);
    ASSERT_EQ(fetched.names.tools.size(), 3u);
    EXPECT_EQ(fetched.names.tools[1].name, "other");
    EXPECT_EQ(cacheText, encodeCatalog(decodeCatalog(json)));
    EXPECT_FALSE(forCommand(json, "Get-Status").fetched.found);
    EXPECT_FALSE(forCommand(R"({"tools":[]})", "x").fetched.found);
}

TEST(DecodeCatalog, KeepsScalarEnumValuesAsJsonAndCachesThemOnlyWhenThere) {
    const std::string json =
        R"({"tools":[{"name":"t","inputSchema":{"properties":{)"
        R"("env":{"type":"string","enum":["prod", "it's \"q\"\u00e9",3.50 ,-1e2,true,false,null,[1],{"a":1}]},)"
        R"("list":{"type":"array","items":{"type":"string","enum":["x"]}},)"
        R"("odd":{"type":"string","enum":"not a list"},)"
        R"("none":{"type":"string","enum":null}}}}]})";
    const Catalog cat = decodeCatalog(json);
    const auto& properties = *cat.tools[0].inputSchema.properties;
    // Nine entries go in and seven come out: the array [1] and the object are dropped. Numbers
    // keep their spelling, so 3.50 does not become 3.5, and the space after it is cut off. Strings
    // stay quoted JSON with their inner quotes escaped, while the escaped accented letter is
    // written out.
    EXPECT_EQ(properties.at("env").enumValues,
              (std::vector<std::string>{R"("prod")", R"("it's \"q\"é")", "3.50", "-1e2", "true", "false", "null"}));
    EXPECT_EQ(properties.at("list").items->enumValues, std::vector<std::string>{R"("x")"});
    EXPECT_TRUE(properties.at("odd").enumValues.empty());
    EXPECT_TRUE(properties.at("none").enumValues.empty());
    const std::string cached = encodeCatalog(cat);
    EXPECT_NE(cached.find(R"("pattern":"","enum":["prod","it's \"q\"é",3.50,-1e2,true,false,null]})"), std::string::npos)
        << cached;
    EXPECT_NE(cached.find(R"("odd":{"type":"string","items":null,"description":"","pattern":""})"), std::string::npos);
    EXPECT_EQ(encodeCatalog(decodeCatalog(cached)), cached);
    // Values kept as raw text are still checked as JSON, so 01 with its leading zero is refused
    // and not carried along.
    EXPECT_EQ(errorOf(R"({"tools":[{"name":"t","inputSchema":{"properties":{"e":{"enum":[01]}}}}]})"),
              "invalid JSON: a malformed number");
}

TEST(DecodeCatalogSummary, KeepsNamesDescriptionsAndTheWholeToolTheWordFinds) {
    const std::string json =
        R"({"tools":[{"name":"other","description":"d1","inputSchema":{"properties":{"a":{"type":"string"}}}},)"
        R"({"inputSchema":{"properties":{"zarn_id":{"type":"string","enum":["x"]}},"required":["zarn_id"]},"name":"get_status","description":"d2"},)"
        R"({"name":"get_status","description":"second"}]})";
    const platform::PaddedBytes padded(json);
    for (const ToolText text : {ToolText::Names, ToolText::NamesAndDescriptions}) {
        // The name of the tool found follows its schema here, which costs a second read.
        const CatalogForCommand summary = decodeCatalogSummary(padded.view(), "get-status", text);
        ASSERT_EQ(summary.names.tools.size(), 3u);
        EXPECT_EQ(summary.names.tools[1].name, "get_status");
        // The description of a listed tool depends on the mode, while the tool found has its own
        // in both modes: d2 is expected below for either one.
        EXPECT_EQ(summary.names.tools[0].description, text == ToolText::Names ? "" : "d1");
        EXPECT_FALSE(summary.names.tools[0].inputSchema.properties);
        ASSERT_TRUE(summary.found);
        EXPECT_EQ(summary.found->description, "d2");
        ASSERT_TRUE(summary.found->inputSchema.properties);
        EXPECT_EQ(summary.found->inputSchema.properties->at("zarn_id").enumValues, std::vector<std::string>{R"("x")"});
        EXPECT_EQ(summary.found->inputSchema.required, std::vector<std::string>{"zarn_id"});
    }
    const CatalogForCommand other = decodeCatalogSummary(padded.view(), "other", ToolText::None);
    EXPECT_TRUE(other.names.tools.empty());
    ASSERT_TRUE(other.found);
    EXPECT_EQ(other.found->inputSchema.properties->count("a"), 1u);
    EXPECT_FALSE(decodeCatalogSummary(padded.view(), "", ToolText::Names).found);
    // Cutting two characters removes the closing ] and }. The tool named other lies complete at
    // the front, so this shows that the text is checked to its end even when the word matches
    // early.
    const platform::PaddedBytes broken(json.substr(0, json.size() - 2));
    EXPECT_THROW(decodeCatalogSummary(broken.view(), "other", ToolText::Names), Error);
}

// Keeps the pieces of cache text a one-pass read hands on.
class PieceRecorder final : public CacheTextSink {
public:
    // Pieces already received are void once the text starts over, as with a repeated tools member.
    // If they were kept, they would be joined in front of the new text.
    void restart() override { pieces.clear(); }
    void write(std::string_view piece) override { pieces.emplace_back(piece); }

    std::vector<std::string> pieces;
};

TEST(FindCachedTool, FindsWhatTheWholeReadFindsFromTheToolsOwnText) {
    // A property named "name" whose description holds the bytes a tool of another name begins with.
    const Catalog cat = decodeCatalog(
        R"({"tools":[{"name":"first"},)"
        R"({"name":"get_status","description":"the one","inputSchema":{"type":"object","properties":)"
        R"({"name":{"type":"string","description":"{\"name\":\"deploy\","}}}},)"
        R"({"name":"get_status","description":"a later one of that name"},)"
        R"({"name":"say_\"hi\"","description":"quoted"},{"name":"deploy","description":"the last"}]})");
    const std::string text = encodeCatalog(cat);
    // Two tools match get-status and the first must be given. The word with quotes has to match a
    // name that stands escaped in the text.
    for (const std::string word : {"first", "get-status", "say-\"hi\"", "deploy"}) {
        const std::optional<Tool> found = findCachedTool(text, word);
        ASSERT_TRUE(found) << word;
        EXPECT_EQ(encodeCatalog(Catalog{{*found}}), encodeCatalog(Catalog{{*find(cat, word)}})) << word;
    }
    EXPECT_EQ(findCachedTool(text, "name"), std::nullopt);  // a property, not a tool
    EXPECT_EQ(findCachedTool(text, "missing"), std::nullopt);

    // Laid out otherwise, the whole read decides; a tool whose own text does not read is an error.
    EXPECT_EQ(findCachedTool(R"({"tools":[{"description":"","name":"deploy"}]})", "deploy"), std::nullopt);
    EXPECT_EQ(findCachedTool(R"( {"tools":[{"name":"deploy","description":""}]})", "deploy"), std::nullopt);
    // The text breaks off inside the tool, and the answer is nothing found, not an Error. The next
    // text is complete but has a number as the description, and that one throws.
    EXPECT_EQ(findCachedTool(R"({"tools":[{"name":"deploy","description":"" )", "deploy"), std::nullopt);
    EXPECT_THROW(findCachedTool(R"({"tools":[{"name":"deploy","description":7}]})", "deploy"), Error);
}

TEST(DecodeCatalogForCommand, HandsALargeCatalogueOnInBoundedPieces) {
    const std::string large = testing::generatedCatalog(200);  // about 700 KB
    const std::string small = testing::generatedCatalog(3);
    struct Case {
        const char* name;
        std::string json, want;
        std::size_t wantPieces;
    };
    // The second text is built by cutting: the large catalogue loses its closing brace, then
    // another tools member is appended. substr(9) skips the nine characters {"tools": of the small
    // catalogue and leaves its array with the closing brace. The last member wins, so the joined
    // pieces must equal the small catalogue alone.
    const Case cases[] = {
        {"one tools member", large, encodeCatalog(decodeCatalog(large)), 3},
        // Pieces of the first member were handed on before the second one started the text again.
        {"a repeated tools member", large.substr(0, large.size() - 1) + R"(,"tools":)" + small.substr(9),
         encodeCatalog(decodeCatalog(small)), 1},
    };
    for (const auto& c : cases) {
        const platform::PaddedBytes padded(c.json);
        PieceRecorder recorder;
        decodeCatalogForCommand(padded.view(), "x", recorder);
        std::string joined;
        for (const auto& piece : recorder.pieces) {
            // The bound is 300 times 1024, or 307200 bytes. Text of about 700 KB cannot fit in two
            // such pieces, hence the three wanted above.
            EXPECT_LT(piece.size(), std::size_t{300} << 10) << c.name;
            joined += piece;
        }
        EXPECT_EQ(joined, c.want) << c.name;
        EXPECT_EQ(recorder.pieces.size(), c.wantPieces) << c.name;
    }
}

TEST(DecodeCatalog, RefusesTextThatIsNotACatalogue) {
    struct Case {
        std::string json, want;
    };
    const std::string prefix = "cannot read the tool catalogue: ";
    // Text that is not valid JSON gives a bare message, while valid JSON of the wrong shape gives
    // the prefix and the path to the value, with list entries counted from 0. A text cut inside a
    // string reports an unexpected end, one cut after an open bracket reports the balance. The
    // last case shows that a wrong type is refused even when a later member of the same name would
    // replace it.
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
        // Inside strings such bytes are read as U+FFFD; outside them they are not JSON.
        {"{\"tools\":\xff[]}", "invalid JSON: the text is not valid UTF-8"},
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
        // The names-only and the one-command reads check the text as the full one does.
        const platform::PaddedBytes padded(c.json);
        // The two lambdas have different types, so std::function gives the list one element type.
        // They capture by reference, which holds because both run within this round of the loop.
        for (const auto& read : {std::function<void()>([&] { decodeToolNames(padded.view()); }),
                                 std::function<void()>([&] { forCommand(c.json, "x"); })}) {
            try {
                read();
                ADD_FAILURE() << "accepted: " << c.json;
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), c.want) << c.json;
            }
        }
    }
}

TEST(DecodeCatalog, RepairsTextThatIsNotUtf8OnceAtMost) {
    // Broken JSON whose repair does not settle: it is refused after one repair, not repaired
    // again and again.
    const std::string text("{\x22tools\x22:[\xe8\x03\x00\x00{{\x22tools\x22:[{\x22\xff\xffme\x22:\x22" "a\x22,\x22inputSchema\x22:{\x22properties\x22:{\x22\x22pi:\x22{tems\x22:{\x22it\x92\x92\x8c\xdd\xc5\x84\xdd\x8bype\x22:\x22x\x22}}}},\x22required\x22:null}}]\x22name\x22:6}]\xff\xff_\xb0\x00\x00\x0dP:[1,}{\x22k\x22:\x22\x5c\x8b\xd5" "0e9\x22}]}", 161);
    // The length passed above keeps the zero bytes in the text, where a constructor from a plain C
    // string would stop at the first. The literal is split in places because a hex escape would
    // take a following a or 0 as one more digit.
    EXPECT_EQ(errorOf(text), "invalid JSON: the text is not valid UTF-8");
}

TEST(DecodeCatalog, ReadsPaddedTextWhereItLies) {
    // The text is cut out of a larger buffer, so what follows it is more JSON, not zeros.
    platform::PaddedBytes padded(testing::kCatalogFixtureJson + testing::kCatalogFixtureJson);
    // Both copies stay in the buffer and the view covers the first. A reader that looked past the
    // end would meet a second document there.
    padded.narrow(padded.text().substr(0, testing::kCatalogFixtureJson.size()));
    EXPECT_EQ(encodeCatalog(decodeCatalog(padded.view())), testing::kCatalogFixtureJson);
    EXPECT_EQ(decodeToolNames(padded.view()), (std::vector<std::string>{"a_b", "bare", "empty"}));
    // Now the document breaks off after 40 bytes with its own continuation right behind. It must
    // be refused as incomplete, not completed from bytes outside the view.
    padded.narrow(padded.text().substr(0, 40));
    EXPECT_THROW(decodeCatalog(padded.view()), Error);
}

TEST(DecodeCatalog, SurvivesDeepNesting) {
    // The document object is the first level, so the array runs reach the limit exactly and just past it.
    const std::size_t most = json::kMaxNestingDepth - 1;
    const std::string deepest = std::string(most, '[') + std::string(most, ']');
    EXPECT_EQ(errorOf(R"({"tools":[],"x":)" + deepest + "}"), "(no error)");
    const std::string deeper = std::string(most + 1, '[') + std::string(most + 1, ']');
    EXPECT_EQ(errorOf(R"({"tools":[],"x":)" + deeper + "}"), "invalid JSON: nested too deeply");
    std::string items = R"({"tools":[{"inputSchema":{"properties":{"p":)";
    // Each round opens one more object, and the braces added below close the 200. With the
    // document, the tools array, the tool, its schema and properties around them, the text is 205
    // levels deep.
    for (int i = 0; i < 200; ++i) items += R"({"items":)";
    items += "null" + std::string(200, '}') + "}}}]}";
    const Catalog cat = decodeCatalog(items);
    const PropSchema* prop = &cat.tools[0].inputSchema.properties->at("p");
    int depth = 0;
    while (prop->items) prop = prop->items.get(), ++depth;
    // The property p is itself the first of the 200 objects and the innermost has null items,
    // which leaves 199 steps.
    EXPECT_EQ(depth, 199);
}

}  // namespace
}  // namespace brackle
