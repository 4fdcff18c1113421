/*
 * Pins how the names of tools in a catalogue relate to the words typed on a command line. argName
 * turns a flag into a property name, commandName and flagName go the other way, and find and
 * commands apply the mapping across a Catalog that withNames builds.
 */
#include <gtest/gtest.h>

#include "catalog/catalog.h"

namespace brackle {
namespace {

Catalog withNames(std::initializer_list<const char*> names) {
    Catalog cat;
    for (const char* name : names) cat.tools.push_back(Tool{name, "", {}});
    return cat;
}

TEST(ArgName, DropsOneLeadingPairOfHyphensAndTurnsTheRestIntoUnderscores) {
    struct Case {
        std::string flag, want;
    };
    const Case cases[] = {
        {"--zarn-id", "zarn_id"},   {"--zarn_id", "zarn_id"}, {"---x", "_x"}, {"-", "_"},
        {"--", ""},                 {"-x", "_x"},             {"plain", "plain"},
        {"--a-b--c", "a_b__c"},
    };
    for (const auto& c : cases) EXPECT_EQ(argName(c.flag), c.want) << c.flag;
}

TEST(Names, CommandAndFlagNamesUseHyphens) {
    EXPECT_EQ(commandName("get_release_status"), "get-release-status");
    EXPECT_EQ(flagName("source_artifact_sha256"), "--source-artifact-sha256");
    EXPECT_EQ(flagName(""), "--");
}

TEST(Find, MatchesHyphensAndUnderscoresAlikeButCaseExactly) {
    const Catalog cat = withNames({"get_release_status", "has-hyphen", "twin", "twin"});
    for (const char* word : {"get-release-status", "get_release_status", "get-release_status"}) {
        const Tool* found = find(cat, word);
        ASSERT_NE(found, nullptr) << word;
        EXPECT_EQ(found, &cat.tools[0]);
    }
    EXPECT_EQ(find(cat, "Get-Release-Status"), nullptr);
    EXPECT_EQ(find(cat, "get-release"), nullptr);
    // Every hyphen typed becomes an underscore first, so a name spelled with one is unreachable.
    EXPECT_EQ(find(cat, "has-hyphen"), nullptr);
    // The two twins sit at indexes 2 and 3; comparing addresses shows that the first of a repeated
    // name wins.
    EXPECT_EQ(find(cat, "twin"), &cat.tools[2]);
    EXPECT_EQ(find(Catalog{}, ""), nullptr);
}

TEST(Commands, SortsByBytesAndKeepsDuplicates) {
    const Catalog cat = withNames({"zeta", "alpha_beta", "alpha1", "Zulu", "alpha", "zeta", "\xc3\xa9t\xc3\xa9"});
    // The order is that of the converted names: '-' (0x2D) puts alpha-beta before alpha1, while
    // the '_' (0x5F) of the stored name would put it after. 0xC3 comes last only when bytes
    // compare as unsigned.
    const std::vector<std::string> want = {"Zulu", "alpha", "alpha-beta", "alpha1", "zeta", "zeta", "\xc3\xa9t\xc3\xa9"};
    EXPECT_EQ(commands(cat), want);
    EXPECT_TRUE(commands(Catalog{}).empty());
}

}  // namespace
}  // namespace brackle
