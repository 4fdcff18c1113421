/*
 * Calls run() with argument lists as they would come from a command line and compares what it
 * prints or the message of the Error it throws. A refused command must have printed nothing to
 * standard output. Each run gets a fresh TestRun, so output captured for one case cannot show up
 * in the next.
 */
#include <gtest/gtest.h>

#include "cli/dispatch.h"
#include "cli/usage.h"
#include "core/error.h"
#include "support/test_support.h"

namespace brackle {
namespace {

using testing::TempDir;
using testing::TestRun;

// The fallback text equals none of the expected messages, so a command that is wrongly accepted
// fails the comparison.
std::string errorOf(Context& ctx, const std::vector<std::string>& args) {
    try {
        run(ctx, args);
    } catch (const Error& e) {
        return e.message();
    }
    return "(no error)";
}

TEST(Usage, IsThirtyTwoLinesEndingInNewlines) {
    std::string_view text = usageText();
    // Counting newlines equals counting lines only if the text ends with one, which the next check
    // makes sure of.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(0, text.find('\n')), "brackle \u2014 shell access to your Brackle workspace");
}

// The dash forms ignore whatever follows them, so "--help login" still prints the general usage.
// The plain word help is stricter and refuses two words, as the dispatcher messages below show.
TEST(Dispatch, UsageForNoCommandAndHelpWords) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"-h"}, {"--help"}, {"help"}, {"--help", "login"}, {"-h", "x", "y"}}) {
        TempDir dir;
        TestRun t(dir);
        run(t.ctx, args);
        EXPECT_EQ(t.out.str(), usageText());
        EXPECT_EQ(t.err.str(), "");
    }
}

TEST(Dispatch, VersionAndItsArguments) {
    TempDir dir;
    for (const char* word : {"version", "--version"}) {
        TestRun t(dir);
        run(t.ctx, {word});
        // The number is written out here, so a change of version has to be made in this test too.
        EXPECT_EQ(t.out.str(), "0.4.10\n");
    }
    TestRun t(dir);
    EXPECT_EQ(errorOf(t.ctx, {"--version", "-x"}), "unknown flag -x for --version \u2014 see `brackle help --version`");
    EXPECT_EQ(t.out.str(), "");
}

// The first extra argument alone picks the message. If it starts with a dash, even a lone one, it
// is an unknown flag; anything else, the empty string included, gets the "takes no arguments"
// wording. So "a" followed by "--b" is not a flag error.
TEST(Dispatch, RequireNoArgsLooksAtTheFirstExtraOnly) {
    struct Case {
        std::vector<std::string> rest;
        std::string want;
    };
    const Case cases[] = {
        {{"extra"}, "login takes no arguments \u2014 see `brackle help login`"},
        {{""}, "login takes no arguments \u2014 see `brackle help login`"},
        {{"a", "--b"}, "login takes no arguments \u2014 see `brackle help login`"},
        {{"--global"}, "unknown flag --global for login \u2014 see `brackle help login`"},
        {{"-"}, "unknown flag - for login \u2014 see `brackle help login`"},
    };
    for (const auto& c : cases) {
        try {
            requireNoArgs("login", c.rest);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.want);
        }
    }
    EXPECT_NO_THROW(requireNoArgs("login", {}));
}

TEST(Dispatch, DispatcherMessages) {
    TempDir dir;
    // Shared by the rows with no slug, two slugs and a flag: org answers "-x" with this text and
    // not with the unknown-flag wording that other commands use.
    const std::string orgMessage = "org expects one organization slug \u2014 use `brackle orgs` to list them";
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    const Case cases[] = {
        {{"help", "a", "b"}, "help expects exactly one command \u2014 use `brackle help <command>`"},
        {{"help", "skill", "install"}, "help expects exactly one command \u2014 use `brackle help <command>`"},
        {{"org"}, orgMessage},
        {{"org", "a", "b"}, orgMessage},
        {{"org", "-x"}, orgMessage},
        {{"whoami", "--global"}, "unknown flag --global for whoami \u2014 see `brackle help whoami`"},
        {{"orgs", "x"}, "orgs takes no arguments \u2014 see `brackle help orgs`"},
        {{"commands", "x"}, "commands takes no arguments \u2014 see `brackle help commands`"},
        {{"--refresh", "-v"}, "unknown flag -v for --refresh \u2014 see `brackle help --refresh`"},
        {{"upgrade", "now"}, "upgrade takes no arguments \u2014 see `brackle help upgrade`"},
        {{"logout", "x"}, "logout takes no arguments \u2014 see `brackle help logout`"},
    };
    for (const auto& c : cases) {
        TestRun t(dir);
        EXPECT_EQ(errorOf(t.ctx, c.args), c.want);
        EXPECT_EQ(t.out.str(), "");
    }
}

}  // namespace
}  // namespace brackle
