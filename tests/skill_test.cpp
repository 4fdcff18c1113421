/*
 * Checks the `skill` command, which prints a built-in Markdown document or installs it as a file
 * under the project or the home directory. The document is first compared with its source file, so
 * the later tests can use skillDocument() as the expected content. Some tests run the built
 * program and look at its status and output; others call skillCommand in this process, with a
 * context whose home lies in a temporary directory. Those that could write to the project also
 * move the working directory there. Refused or failed installs are checked for files left behind
 * as well as for their message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "core/error.h"
#include "core/text.h"
#include "platform/dirs.h"
#include "support/modes.h"
#include "support/test_support.h"
#include "upkeep/skill.h"
#include "upkeep/skill_document.h"

namespace brackle {
namespace {

using testing::TempDir;
using testing::TestRun;

const std::string kSourceDocument = std::string(BRACKLE_SOURCE_DIR) + "/src/upkeep/skill.md";
// Relative and with forward slashes: it is joined to the working directory or to home, and goes
// through native() where the printed path is compared.
const std::string kSkillFile = ".claude/skills/brackle/SKILL.md";

// Runs the in-process tests from inside a temp directory, so that a project install, or a
// faulty one, can only write there.
class InDirectory {
public:
    // The old directory is stored before the change. Declare this object after the TempDir: locals
    // are destroyed in reverse order, so the process leaves the directory before the TempDir goes
    // away.
    explicit InDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~InDirectory() {
        // A destructor must not throw, hence the error-code overload. If the way back fails, the
        // run stops, because later tests would otherwise resolve relative paths in the wrong
        // place.
        std::error_code failed;
        std::filesystem::current_path(previous_, failed);
        if (failed) std::abort();
    }

private:
    std::filesystem::path previous_;
};

// Only Error is caught; another exception type reaches the test framework. The fixed text for
// success keeps a command that wrongly succeeds apart from one that fails with an empty message.
std::string errorOf(Context& ctx, const std::vector<std::string>& args) {
    try {
        skillCommand(ctx, args);
    } catch (const Error& e) {
        return e.message();
    }
    return "(no error)";
}

std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty lines are kept, but text after the last newline is dropped: "a\n\nb" gives "a" and "".
    // Callers need text that ends in a newline.
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
        lines.emplace_back(text.substr(start, end - start));
    }
    return lines;
}

bool validUtf8(std::string_view text) {
    // Each step advances by the length decodeUtf8 stores for the character at pos; a negative
    // return marks bytes that do not decode.
    for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
        if (decodeUtf8(text, pos, length) < 0) return false;
    }
    return true;
}

TEST(SkillDocument, IsTheSourceFileWithItsFrontMatterAndSections) {
    std::string_view doc = skillDocument();
    // The document in the program must equal the file in the source tree, byte for byte. A
    // difference ends the test here, since the checks below would then describe the wrong text.
    ASSERT_EQ(doc, testing::readText(kSourceDocument));
    EXPECT_TRUE(validUtf8(doc));
    EXPECT_EQ(doc.find('\r'), std::string_view::npos);
    // linesOf would lose an unfinished last line, so the final newline is required before
    // splitting.
    ASSERT_EQ(doc.back(), '\n');

    auto lines = linesOf(doc);
    EXPECT_GE(lines.size(), 210u);
    EXPECT_LE(lines.size(), 240u);
    // The range checks above only record a failure and go on, so this one guards the indexes 0 to
    // 3 below.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "---");
    EXPECT_EQ(lines[1], "name: brackle");
    EXPECT_TRUE(startsWith(lines[2], "description: ")) << lines[2];
    EXPECT_GT(lines[2].size(), 400u);
    EXPECT_EQ(lines[3], "---");

    std::vector<std::string> headings;
    for (const auto& line : lines) {
        // Any line that begins with "#" counts, also one inside a code block, such as a shell
        // comment. Adding one to the document changes this list, and the order matters too.
        if (startsWith(line, "#")) headings.push_back(line);
    }
    const std::vector<std::string> want = {
        "# Working on a Mervane Zarn",
        "## Starting a project, or adding a capability",
        "## Install and authenticate",
        "## The pair has two git repos \u2014 clone the Preview one",
        "## Static files follow URL routes",
        "### Path redirects",
        "## The release loop",
        "## Schema discipline",
        "## Observability \u2014 read instruments before theorizing",
        "## Incident recovery",
        "## Configuration and secrets",
        "## Flags",
        "## The ethos",
    };
    EXPECT_EQ(headings, want);
}

TEST(SkillCommand, PrintsTheDocumentByteForByte) {
    TempDir dir;
    auto result = testing::runBrackle({"skill"}, {{"HOME", dir.file("home")}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, testing::readText(kSourceDocument));
    EXPECT_EQ(result.err, "");
}

TEST(SkillInstall, ProjectInstallWritesTheRelativePath) {
    TempDir dir;
    // The modes 0755 and 0644 below hold only under a known umask. It is set before the program
    // starts, because a child process inherits it.
    testing::useUmask(022);
    auto result = testing::runBrackle({"skill", "install"}, {{"HOME", dir.file("home")}}, "", 60, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    // The path is printed relative, as it was built, and not resolved against the working
    // directory.
    EXPECT_EQ(result.out, "installed: " + testing::native(kSkillFile) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testing::readText(dir.file(kSkillFile)), skillDocument());
    for (const char* sub : {".claude", ".claude/skills", ".claude/skills/brackle"}) {
        testing::expectMode(dir.file(sub), 0755);
    }
    testing::expectMode(dir.file(kSkillFile), 0644);
    // A project install must not even create the home directory.
    EXPECT_FALSE(std::filesystem::exists(dir.file("home")));
}

TEST(SkillInstall, GlobalInstallGoesUnderHomeEvenWhenRepeated) {
    TempDir dir;
    TestRun t(dir);
    InDirectory here(dir.path());
    testing::useUmask(022);
    // The flag is given twice: a repeat is accepted and means the same as one.
    skillCommand(t.ctx, {"install", "--global", "--global"});
    const std::string file = dir.file("home/" + kSkillFile);
    EXPECT_EQ(t.out.str(), "installed: " + testing::native(file) + "\n");
    EXPECT_EQ(testing::readText(file), skillDocument());
    testing::expectMode(file, 0644);
    testing::expectMode(dir.file("home/.claude/skills"), 0755);
    // The working directory is dir itself, so a project install made by mistake would show up
    // here.
    EXPECT_FALSE(std::filesystem::exists(dir.file(".claude")));
}

TEST(SkillInstall, ReplacesAnEditedFileWholeAndKeepsExistingModes) {
    TempDir dir;
    TestRun t(dir);
    InDirectory here(dir.path());
    const std::string file = dir.file(kSkillFile);
    // The old file is over 40000 bytes long, so a write over its start without cutting off the
    // rest could leave a tail, which the full comparison would catch.
    testing::writeText(file, std::string(40000, 'x') + "\nlocal edits\n");
    // Both modes differ from the 0644 and 0755 of a new install, so a reset to those would be
    // noticed.
    testing::setPermissionBits(file, 0600);
    testing::setPermissionBits(dir.file(".claude"), 0700);

    skillCommand(t.ctx, {"install"});
    EXPECT_EQ(t.out.str(), "installed: " + testing::native(kSkillFile) + "\n");
    EXPECT_EQ(testing::readText(file), skillDocument());
    testing::expectMode(file, 0600);
    testing::expectMode(dir.file(".claude"), 0700);
}

TEST(SkillCommand, RefusesBadArgumentsBeforeWritingAnything) {
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    const std::string subcommandAdvice =
        " \u2014 use `brackle skill` to print, `brackle skill install [--global]` to install";
    // The first word decides: one that starts with "-" is an unknown flag, and another must be
    // exactly "install", case included. After it only "--global" is accepted, so even "x" without
    // a dash is called a flag. Arguments are shown quoted, with quotes, backslashes and newlines
    // escaped. The case with "--force" after a valid "--global" shows that all arguments are
    // checked before the first write.
    const Case cases[] = {
        {{"--global"}, "unknown flag \"--global\" for skill \u2014 see `brackle help skill`"},
        {{"-"}, "unknown flag \"-\" for skill \u2014 see `brackle help skill`"},
        {{"-x", "install"}, "unknown flag \"-x\" for skill \u2014 see `brackle help skill`"},
        {{"list"}, "unknown subcommand \"list\"" + subcommandAdvice},
        {{"Install"}, "unknown subcommand \"Install\"" + subcommandAdvice},
        {{""}, "unknown subcommand \"\"" + subcommandAdvice},
        {{"a\"b\\\n"}, "unknown subcommand \"a\\\"b\\\\\\n\"" + subcommandAdvice},
        {{"install", "x"}, "unknown flag \"x\" for skill install"},
        {{"install", "-g"}, "unknown flag \"-g\" for skill install"},
        {{"install", ""}, "unknown flag \"\" for skill install"},
        {{"install", "--global", "--force"}, "unknown flag \"--force\" for skill install"},
        {{"install", "install"}, "unknown flag \"install\" for skill install"},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so that a file written in one cannot be blamed on
        // another.
        TempDir dir;
        TestRun t(dir);
        InDirectory here(dir.path());
        EXPECT_EQ(errorOf(t.ctx, c.args), c.want);
        EXPECT_EQ(t.out.str(), "");
        EXPECT_FALSE(std::filesystem::exists(dir.file(".claude")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("home")));
    }
}

TEST(SkillInstall, GlobalWithoutHomeFailsAndWritesNothing) {
    for (bool emptyHome : {false, true}) {
        TempDir dir;
        TestRun t(dir);
        InDirectory here(dir.path());
        // An empty home variable counts as unset. Taken as a path, it would turn the global
        // install into one relative to the working directory.
        if (emptyHome) {
            t.ctx.env.set(testing::kHomeVariable, "");
        } else {
            t.ctx.env.unset(testing::kHomeVariable);
        }
        EXPECT_EQ(errorOf(t.ctx, {"install", "--global"}),
                  std::string("cannot resolve your home directory: ") + platform::kHomeUnsetReason);
        EXPECT_EQ(t.out.str(), "");
        // There is no fallback to a project install when home is unknown.
        EXPECT_FALSE(std::filesystem::exists(dir.file(".claude")));
    }
}

TEST(SkillInstall, ReportsADirectoryThatCannotBeMade) {
    // A plain file where the skills folder belongs: the directory cannot be made.
    TempDir dir;
    testing::writeText(dir.file("home/.claude"), "not a directory");
    auto result = testing::runBrackle({"skill", "install", "--global"}, {{"HOME", dir.file("home")}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // Only the start is compared: the reason after the path depends on the system, and a deeper
    // path such as home/.claude/skills would match too.
    EXPECT_TRUE(startsWith(result.err, "error: mkdir " + testing::native(dir.file("home/.claude")))) << result.err;
}

TEST(SkillInstall, HelpAnywhereAfterInstallPrintsThePageAndWritesNothing) {
    TempDir dir;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"skill", "install", "--help"}, {"skill", "install", "--global", "-h"}}) {
        // Both runs can share one directory because neither may write to it. Help wins even after
        // a valid "--global", and counts as success.
        auto result = testing::runBrackle(args, {{"HOME", dir.file("home")}}, "", 60, dir.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(startsWith(result.out, "brackle skill install\n\n")) << result.out;
        EXPECT_FALSE(std::filesystem::exists(dir.file(".claude")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("home")));
    }
}

}  // namespace
}  // namespace brackle
