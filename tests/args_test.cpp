/*
 * Pins down how command-line flags become a tool's JSON arguments, and how missing required ones
 * are found and reported. Most parsing cases go through the fixture's parse, which turns a result
 * or a refusal into one string, so that tables of input and wanted text cover both. prop and
 * deploySite build the schemas by hand, which keeps the tests independent of a server. The later
 * tests call jsonFileFlagTarget, missingRequired and missingRequiredError directly.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/text.h"
#include "flags/args.h"
#include "support/test_support.h"

namespace brackle {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::TestRun;

// Without itemType, items stays null, which describes an array whose element type is unknown.
PropSchema prop(std::string type, std::optional<std::string> itemType = std::nullopt) {
    PropSchema p{std::move(type), nullptr, "", ""};
    if (itemType) p.items = std::make_shared<PropSchema>(PropSchema{*itemType, nullptr, "", ""});
    return p;
}

// The properties cover the kinds of value that parsing tells apart. "tags" declares string items
// and so takes bare text as an element, while "checks" declares none and needs a JSON array.
// "mixed-name" has a dash in the property name itself, which no flag can reach. The tool is built
// anew on each call, so a test may change its copy.
Tool deploySite() {
    return Tool{"deploy_site", "",
                ToolSchema{"object",
                           std::map<std::string, PropSchema>{
                               {"zarn_id", prop("string")},
                               {"name", prop("string")},
                               {"count", prop("integer")},
                               {"force", prop("boolean")},
                               {"checks", prop("array")},
                               {"tags", prop("array", "string")},
                               {"options", prop("object")},
                               {"mixed-name", prop("string")},
                           },
                           std::vector<std::string>{"zarn_id"}}};
}


class ParseArgs : public ::testing::Test {
protected:
    TempDir dir;

    // The arguments map as compact JSON, or "error: " and the refusal.
    std::string parse(const Tool& t, const std::vector<std::string>& args, std::string input = "") {
        // Each call gets a run of its own with fresh standard input, so nothing read by one case
        // is missing in the next. Only Error is caught; any other exception fails the test.
        TestRun run(dir, std::move(input));
        try {
            return parseArgs(run.ctx, t, args).dump();
        } catch (const Error& e) {
            return "error: " + e.message();
        }
    }
};

// The wanted text is compact JSON with its keys sorted, so the order of flags does not show:
// --force before --count still gives "count" first.
TEST_F(ParseArgs, TurnsFlagsIntoTypedArguments) {
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    // Repeated flags differ by type: text, booleans and objects keep the last value, while arrays
    // append. A null stands alone only when given once; with "x" before or after it the result is
    // ["x"], and two nulls give []. A value may start with one dash, as in -5, but a following
    // "--name" is the next flag, which makes a bare --force true. With "=", the split is at the
    // first one, so --name=--x=y gives "--x=y".
    const Case cases[] = {
        {{}, "{}"},
        {{"--zarn-id", "foostg"}, R"({"zarn_id":"foostg"})"},
        {{"--zarn_id", "foostg", "--zarn-id", "later"}, R"({"zarn_id":"later"})"},
        {{"--count", "-5", "--name", "-"}, R"({"count":-5,"name":"-"})"},
        {{"--name", ""}, R"({"name":""})"},
        {{"--name=--x=y"}, R"({"name":"--x=y"})"},
        {{"--name="}, R"({"name":""})"},
        {{"--force"}, R"({"force":true})"},
        {{"--force", "--name", "a"}, R"({"force":true,"name":"a"})"},
        {{"--force", "false"}, R"({"force":false})"},
        {{"--force", "0", "--count", "+7"}, R"({"count":7,"force":false})"},
        {{"--force=F"}, R"({"force":false})"},
        {{"--force=0", "--force"}, R"({"force":true})"},
        {{"--options", R"({"a":1})", "--options", R"({"b":2})"}, R"({"options":{"b":2}})"},
        {{"--tags", "a", "--tags", R"(["b","c"])"}, R"({"tags":["a","b","c"]})"},
        {{"--tags", "null"}, R"({"tags":null})"},
        {{"--tags", "null", "--tags", "x"}, R"({"tags":["x"]})"},
        {{"--tags", "x", "--tags", "null"}, R"({"tags":["x"]})"},
        {{"--tags", "null", "--tags", "null"}, R"({"tags":[]})"},
        {{"--checks", "[]", "--checks", R"([{"type":"t"}])"}, R"({"checks":[{"type":"t"}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(deploySite(), c.args), c.want) << ::testing::PrintToString(c.args);
}

// Dashes in a flag are read as underscores, so --mixed-name looks for mixed_name, which does not
// exist. Names are compared with their case, hence the refusal of --NAME.
TEST_F(ParseArgs, RefusesWhatIsNoFlagOrNoProperty) {
    const std::string unexpected = " \xe2\x80\x94 every value must follow a flag, e.g. --example <value>";
    const std::string seeHelp = " for deploy-site \xe2\x80\x94 see `brackle help deploy-site`";
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    // A missing value is noticed before an unknown name: --nope alone "needs a value", and only
    // --nope=1 is "unknown". Arguments are handled from left to right and the first failure wins,
    // so the bad --count in the last case hides the --nope after it. --name-file is unknown
    // because name is text, and only arrays and objects have a companion flag.
    const Case cases[] = {
        {{"x"}, "error: unexpected argument \"x\"" + unexpected},
        {{"-x", "1"}, "error: unexpected argument \"-x\"" + unexpected},
        {{"-"}, "error: unexpected argument \"-\"" + unexpected},
        {{""}, "error: unexpected argument \"\"" + unexpected},
        {{"--zarn-id", "a", "stray\t"}, "error: unexpected argument \"stray\\t\"" + unexpected},
        {{"--name"}, "error: flag --name needs a value"},
        {{"--name", "--force"}, "error: flag --name needs a value"},
        {{"--nope"}, "error: flag --nope needs a value"},
        {{"--"}, "error: flag -- needs a value"},
        {{"--checks-file"}, "error: flag --checks-file needs a value"},
        {{"--", "v"}, "error: unknown flag --" + seeHelp},
        {{"--nope=1"}, "error: unknown flag --nope" + seeHelp},
        {{"--NAME", "v"}, "error: unknown flag --NAME" + seeHelp},
        {{"--mixed-name", "v"}, "error: unknown flag --mixed-name" + seeHelp},
        {{"--name-file", "v"}, "error: unknown flag --name-file" + seeHelp},
        {{"--count", "1.5"}, "error: --count expects an integer, got \"1.5\""},
        {{"--force", "maybe"}, "error: --force expects true or false, got \"maybe\""},
        {{"--name", "ok", "--count", "x", "--nope"}, "error: --count expects an integer, got \"x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(deploySite(), c.args), c.want) << ::testing::PrintToString(c.args);
}

// With no schema to go by, 5, 1 and true all stay text, and a flag without a value is refused
// instead of being read as true.
TEST_F(ParseArgs, AToolWithoutPropertiesTakesAnyFlagAsText) {
    const Tool bare{"ping", "", ToolSchema{}};
    EXPECT_EQ(parse(bare, {"--anything", "5", "--x=1", "--y_z", "true"}), R"({"anything":"5","x":"1","y_z":"true"})");
    EXPECT_EQ(parse(bare, {"--x"}), "error: flag --x needs a value");
    EXPECT_EQ(parse(bare, {"stray"}), "error: unexpected argument \"stray\" \xe2\x80\x94 every value must follow a flag, "
                                      "e.g. --example <value>");
}

TEST_F(ParseArgs, CompanionFlagsReadFilesAndStandardInput) {
    // The file has "type" before "text", but the wanted string has them sorted, as the JSON
    // library writes them.
    const std::string checks = dir.file("checks.json");
    testing::writeText(checks, R"([{"type":"contains_text","text":"Welcome"}])");
    testing::writeText(dir.file("options.json"), " {\"a\": [1, 2.5]}\n");
    const std::string fromFile = R"({"checks":[{"text":"Welcome","type":"contains_text"}]})";
    // These three spellings must give the same result: value after the flag, value after "=", and
    // an underscore in the flag's name.
    EXPECT_EQ(parse(deploySite(), {"--checks-file", checks}), fromFile);
    EXPECT_EQ(parse(deploySite(), {"--checks-file=" + checks}), fromFile);
    EXPECT_EQ(parse(deploySite(), {"--checks_file", checks}), fromFile);
    // The blank before and the line end after the object in the file are accepted.
    EXPECT_EQ(parse(deploySite(), {"--options-file", dir.file("options.json")}), R"({"options":{"a":[1,2.5]}})");
    // Plain and companion flags of an array append, in the order given.
    EXPECT_EQ(parse(deploySite(), {"--checks", R"([{"n":1}])", "--checks-file", checks, "--checks", R"([{"n":2}])"}),
              R"({"checks":[{"n":1},{"text":"Welcome","type":"contains_text"},{"n":2}]})");
    // Here "-" stands for standard input, unlike in `--name -`, where it is plain text.
    EXPECT_EQ(parse(deploySite(), {"--tags-file", "-"}, R"(["from","stdin"])"), R"({"tags":["from","stdin"]})");
    // A second "-" finds the input already ended.
    EXPECT_EQ(firstLine(parse(deploySite(), {"--options-file", "-", "--checks-file", "-"}, "{}")),
              "error: --checks expects a JSON array, got \"\"");
}

// Two kinds of failure are told apart: a source that cannot be read is reported under the
// companion flag with its path, and content that cannot be parsed under the property's flag.
TEST_F(ParseArgs, CompanionFailuresNameTheFlagAndThePath) {
    const std::string missing = dir.file("missing.json");
    // The message uses the dashed spelling even when the flag was typed with an underscore.
    for (const std::string& flag : {std::string("--checks-file"), std::string("--checks_file")}) {
        const std::string got = parse(deploySite(), {flag, missing});
        // rfind with position 0 can match only at the start, so this tests for a prefix; the
        // wording that follows is left open.
        EXPECT_EQ(got.rfind("error: --checks-file: ", 0), 0u) << got;
        EXPECT_NE(got.find(missing), std::string::npos) << got;
    }
    // A directory exists but cannot be read as a file, so it must fail in the same way as a
    // missing path.
    const std::string directory = parse(deploySite(), {"--checks-file", dir.path()});
    EXPECT_EQ(directory.rfind("error: --checks-file: ", 0), 0u) << directory;
    EXPECT_NE(directory.find(dir.path()), std::string::npos) << directory;

    // Content that does not read is reported under the property's own flag, quoted whole.
    testing::writeText(dir.file("bad.json"), "{type:x}\n");
    EXPECT_EQ(firstLine(parse(deploySite(), {"--checks-file", dir.file("bad.json")})),
              "error: --checks expects a JSON array, got \"{type:x}\\n\"");

    TestRun run(dir, "[]");
    // The input "[]" would be a valid array, so only the stream's failed state can cause the
    // refusal. It must not pass for an input that is merely empty.
    run.in.setstate(std::ios::badbit);
    try {
        // Called without the parse helper, because the test needs the Error itself to look at its
        // cause.
        parseArgs(run.ctx, deploySite(), {"--checks-file", "-"});
        ADD_FAILURE() << "a failed input was read";
    } catch (const Error& e) {
        EXPECT_EQ(e.message().rfind("--checks-file -: cannot read stdin: ", 0), 0u) << e.message();
        EXPECT_NE(e.cause(), nullptr);
    }
}

// The function expects names with underscores already in place, which is why "checks-file" finds
// nothing while "checks_file" gives "checks".
TEST(JsonFileFlagTarget, OnlyForArrayAndObjectPropertiesWithoutAPropertyOfThatName) {
    Tool t = deploySite();
    // A real property called options_file takes the name over, so it no longer stands for a file
    // holding options.
    t.inputSchema.properties->emplace("options_file", prop("string"));
    // Types are compared with their case: "Array" is not "array", so list gets no companion flag.
    t.inputSchema.properties->emplace("list", prop("Array"));
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"checks_file", "checks"}, {"tags_file", "tags"},   {"options_file", std::nullopt}, {"name_file", std::nullopt},
        {"list_file", std::nullopt}, {"_file", std::nullopt}, {"file", std::nullopt},       {"checks", std::nullopt},
        {"checks-file", std::nullopt},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(jsonFileFlagTarget(t, name), want) << name;
}

// "ghost" is required twice but has no property. It must still be reported, and only once.
TEST(MissingRequired, ListsAbsentOrBlankNamesSortedByProperty) {
    Tool t{"promote", "", ToolSchema{"object",
                                     std::map<std::string, PropSchema>{{"source_deployment_id", prop("string")},
                                                                       {"source_artifact_sha256", prop("string")},
                                                                       {"approve", prop("boolean")},
                                                                       {"count", prop("integer")},
                                                                       {"tags", prop("array")}},
                                     std::vector<std::string>{"source_deployment_id", "source_artifact_sha256", "approve",
                                                              "count", "tags", "ghost", "ghost"}}};
    struct Case {
        json arguments;
        std::vector<std::string> want;
    };
    // Only an absent name or a blank string counts as missing. false, 0, [], {} and null are
    // values that were given, so they pass. Blank includes the wide space U+3000 in the second
    // case, not just ASCII blanks.
    const Case cases[] = {
        {json::object(), {"approve", "count", "ghost", "source_artifact_sha256", "source_deployment_id", "tags"}},
        {json::parse(R"({"approve":false,"count":0,"tags":[],"ghost":null,"source_deployment_id":" \t\u3000",
                         "source_artifact_sha256":"abc"})"),
         {"source_deployment_id"}},
        {json::parse(R"({"approve":false,"count":0,"tags":[],"ghost":{},"source_deployment_id":"d",
                         "source_artifact_sha256":""})"),
         {"source_artifact_sha256"}},
    };
    for (const auto& c : cases) EXPECT_EQ(missingRequired(t, c.arguments), c.want) << c.arguments.dump();
    // A schema without a list of required names can miss nothing.
    EXPECT_TRUE(missingRequired(Tool{"x", "", ToolSchema{}}, json::object()).empty());
}

// Names appear in the order in which they are passed in, with underscores turned into dashes to
// match what a user types.
TEST(MissingRequiredError, NamesTheFlagsAndAdvisesOnPromote) {
    const std::vector<std::string> missing = {"source_artifact_sha256", "source_deployment_id"};
    EXPECT_EQ(missingRequiredError(Tool{"deploy_site", "", {}}, missing).message(),
              "deploy-site is missing required flag(s): --source-artifact-sha256 --source-deployment-id");
    // The advice depends on the tool's name alone: it is added here although the missing flag is
    // zarn_id and not one of the pins.
    EXPECT_EQ(missingRequiredError(Tool{"promote", "", {}}, {"zarn_id"}).message(),
              "promote is missing required flag(s): --zarn-id\n"
              "\n"
              "The pins come from the staging release receipt:\n"
              "  brackle get-release-status --zarn-id <staging>\n"
              "then pass latest_attempt.id as --source-deployment-id and\n"
              "latest_attempt.artifact_sha256 as --source-artifact-sha256.\n"
              "A human must approve the exact Preview before this command is run.");
    // The name must match as a whole, so a tool that merely starts with "promote" gets the plain
    // message.
    EXPECT_EQ(missingRequiredError(Tool{"promote_all", "", {}}, {"x"}).message(),
              "promote-all is missing required flag(s): --x");
    // This error starts here and wraps no earlier failure, unlike the one for unreadable standard
    // input.
    EXPECT_EQ(missingRequiredError(Tool{"promote", "", {}}, {"x"}).cause(), nullptr);
    // The names are the server's: one cannot start a line of its own.
    EXPECT_EQ(missingRequiredError(Tool{"t", "", {}}, {"a\nerror: forged\x1b[2J"}).message(),
              "t is missing required flag(s): --a\\nerror: forged\\x1b[2J");
}

}  // namespace
}  // namespace brackle
