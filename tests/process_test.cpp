/*
 * Checks two functions that build strings for Windows: the list of paths to which a running
 * executable may be moved aside, and the command line that runs a batch script through cmd.exe.
 * Both are tested on literal input and output, and no file is moved and no process started here.
 */
#include <gtest/gtest.h>

#include "platform/process.h"

namespace brackle::platform {
namespace {

TEST(ParkingPlaces, TempFirstThenAboveNodeModulesNeverInsideThePackage) {
    const std::string prefix = "D:\\Users\\Zo\u00eb Ann\\AppData\\Roaming\\npm\\";
    const std::string exe = prefix + "node_modules\\@direriroz\\uvo\\bin\\brackle.exe";
    EXPECT_EQ(parkingPlaces(exe, "C:\\Temp\\"),
              (std::vector<std::string>{
                  "C:\\Temp\\brackle-replaced.exe", "C:\\Temp\\brackle-replaced-1.exe",
                  "C:\\Temp\\brackle-replaced-2.exe", "C:\\Temp\\brackle-replaced-3.exe",
                  prefix + ".brackle-replaced.exe", prefix + ".brackle-replaced-1.exe",
                  prefix + ".brackle-replaced-2.exe", prefix + ".brackle-replaced-3.exe"}));
    // The outermost node_modules counts (a dependency's own node_modules lies inside the package),
    // in any letter case, with either separator; a temp directory without its final separator.
    const std::string nested = "C:/npm/Node_Modules/@direriroz/uvo/node_modules/@direriroz/uvo-win32-x64/bin/brackle.exe";
    EXPECT_EQ(parkingPlaces(nested, "C:/Temp").at(0), "C:/Temp/brackle-replaced.exe");
    // With an empty temp directory the list begins at the folder that holds the outermost
    // node_modules, here C:/npm.
    EXPECT_EQ(parkingPlaces(nested, "").at(0), "C:/npm/.brackle-replaced.exe");
    // Outside an npm package (a build of one's own) the executable's folder is as good as any.
    EXPECT_EQ(parkingPlaces("C:\\src\\build\\brackle.exe", ""),
              (std::vector<std::string>{"C:\\src\\build\\brackle.exe.replaced"}));
}

TEST(BatchCommandLine, QuotesWhatCmdWouldSplitAndRefusesWhatItWouldExpand) {
    struct Case {
        std::string script;
        std::vector<std::string> args;
        // Empty when the command must be refused: a percent sign, a double quote or a line break
        // cannot be passed on literally.
        std::optional<std::string> want;
    };
    const std::vector<std::string> install = {"i", "-g", "@direriroz/uvo@latest"};
    // With /s cmd strips the first and last quote after /c, so the outer pair protects the quotes
    // around the script path. /v:off keeps the exclamation mark literal. Plain words such as -g
    // stay bare, while k=v is quoted because cmd treats the equals sign as a separator.
    const Case cases[] = {
        {"C:\\Program Files\\nodejs\\npm.cmd", install,
         "cmd.exe /d /v:off /s /c \"\"C:\\Program Files\\nodejs\\npm.cmd\" i -g \"@direriroz/uvo@latest\"\""},
        {"C:\\Users\\Zo\u00eb & Jo (work)\\npm;x!^\\npm.cmd", {},
         "cmd.exe /d /v:off /s /c \"\"C:\\Users\\Zo\u00eb & Jo (work)\\npm;x!^\\npm.cmd\"\""},
        {"C:\\npm.cmd", {"", "a b", "x^y", "50!", "k=v"},
         "cmd.exe /d /v:off /s /c \"\"C:\\npm.cmd\" \"\" \"a b\" \"x^y\" \"50!\" \"k=v\"\""},
        {"C:\\100%\\npm.cmd", install, std::nullopt},
        {"C:\\npm.cmd", {"%PATH%"}, std::nullopt},
        {"C:\\npm.cmd", {"a\"b"}, std::nullopt},
        {"C:\\npm.cmd", {"a\nb"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(batchCommandLine(c.script, c.args), c.want) << c.script;
    }
}

}  // namespace
}  // namespace brackle::platform
