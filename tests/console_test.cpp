#include <gtest/gtest.h>

#include "core/version.h"
#include "platform/console.h"
#include "support/test_support.h"

namespace brackle::platform {
namespace {

using Args = std::vector<std::string>;

TEST(WithoutInterpreterArguments, DropsTheMarkerAndLauncherOnlyWhenTheLauncherNamesTheMarker) {
    testing::TempDir dir;
    const std::string launcher = dir.file("brackle.exe");
    testing::writeText(launcher, "#!/opt/npm/uvo-linux-x64/bin/brackle --npm\n'use strict';\n");
    const std::string other = dir.file("other");
    testing::writeText(other, "#!/bin/sh\necho --npm\n");
    const std::string unended = dir.file("unended");
    testing::writeText(unended, "#!/x --npm");
    const std::string marker(kInterpreterMarker);
    struct Case {
        Args args;
        Args expected;
    } cases[] = {
        {{marker, launcher, "--version"}, {"--version"}},
        {{marker, launcher}, {}},
        // The marker cut short by a kernel that reads 128 bytes of the line, or left out.
        {{"--n", launcher, "x"}, {"x"}},
        {{"-", launcher}, {}},
        {{launcher, "--version"}, {"--version"}},
        {{"--nx", launcher}, {"--nx", launcher}},
        {{"", launcher}, {"", launcher}},
        // The user's own arguments: the marker with no launcher, or a file that does not name it.
        {{marker}, {marker}},
        {{marker, other, "x"}, {marker, other, "x"}},
        {{marker, unended}, {marker, unended}},
        {{marker, dir.file("missing")}, {marker, dir.file("missing")}},
        {{marker, dir.path()}, {marker, dir.path()}},
        // Only in first place, as the system puts it.
        {{"--version", marker, launcher}, {"--version", marker, launcher}},
        {{other, marker, launcher}, {other, marker, launcher}},
    };
    for (const Case& c : cases) EXPECT_EQ(withoutInterpreterArguments(c.args), c.expected) << c.args.size();
}

// The system starts the executable as a script's interpreter: the command then runs as if started
// directly, whatever the script's folder is called.
TEST(WithoutInterpreterArguments, ALauncherNamingTheExecutableRunsItWithTheUsersArguments) {
#ifdef _WIN32
    GTEST_SKIP() << "this system has no #! lines";
#else
    testing::TempDir dir;
    const std::string launcher = dir.file("n\u00f6de_modules brackle");
    testing::writeText(launcher, std::string("#!") + BRACKLE_EXE + " --npm\nthrow 0;\n");
    testing::setPermissionBits(launcher, 0755);
    const testing::ProcessResult result = testing::runProgram(launcher, {"--version"}, {});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, std::string(kVersion) + "\n");
    EXPECT_EQ(result.err, "");
#endif
}

}  // namespace
}  // namespace brackle::platform
