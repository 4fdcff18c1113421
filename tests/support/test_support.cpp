/*
 * Gives tests a private place to work and ways to drive the program there. A temporary directory
 * comes first, since the in-process run builds its environment and paths from it, and the files a
 * test writes or reads usually sit under it. The built executable is started by a chain of thin
 * wrappers that end in one call with a millisecond limit. The rest builds sample data and adjusts
 * paths for the platform.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "core/error.h"
#include "platform/dirs.h"

namespace brackle::testing {

// create_directory returns false for a directory that already exists, so only a name clash draws a
// new name; other failures throw filesystem_error at once.
TempDir::TempDir() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    // Tests run in parallel: a directory that another run created first is never shared.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "brackle-test-";
        // sizeof counts the closing NUL, so 37 - 1 leaves the 36 real characters to index.
        for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        if (std::filesystem::create_directory(base / name)) {
            path_ = platform::utf8FromPath(base / name);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing, as a throw from a destructor would
    // end the test process.
    std::error_code ignored;
    std::filesystem::remove_all(platform::pathFromUtf8(path_), ignored);
}

namespace {

Environment testEnvironment(const TempDir& dir) {
    Environment env;
    env.set(kHomeVariable, dir.file("home"));
    env.set(kTempVariable, dir.file("tmp"));
    env.set("BRACKLE_CREDENTIALS", dir.file("home/.mervane/credentials"));
    env.set("BRACKLE_CACHE", dir.file("home/.mervane/tools.json"));
    return env;
}

}  // namespace

// Members are initialised in declaration order, so the three streams exist before ctx is given
// them. Only path strings are made here; no file or directory is created.
TestRun::TestRun(const TempDir& dir, std::string input)
    : in(std::move(input)), ctx(Io{in, out, err}, testEnvironment(dir), dir.file("vell/mcp-key")) {}

std::string messageOf(const std::function<void()>& action) {
    try {
        // Only Error is turned into text; any other exception passes through to the caller.
        action();
    } catch (const Error& e) {
        return e.message();
    }
    return "(no error)";
}

Catalog largeCatalogue() {
    Catalog big;
    for (int t = 0; t < 1000; ++t) {
        Tool item{"tool_number_" + std::to_string(t),
                  "Does the thing number " + std::to_string(t) + " for a Zarn, with a description long enough to wrap "
                  "over a couple of lines on the help page, as real tools have.",
                  ToolSchema{"object", std::map<std::string, PropSchema>{}, std::vector<std::string>{"zarn_id"}}};
        for (int p = 0; p < 12; ++p) {
            // Properties 0, 3, 6 and 9 are arrays and 0, 4 and 8 carry a pattern, so property 0
            // has both and property 1 neither.
            PropSchema prop{p % 3 == 0 ? "array" : "string", nullptr,
                            "The value of property " + std::to_string(p) + "; see the platform documentation for the "
                            "accepted forms and their limits.",
                            p % 4 == 0 ? "^[a-z0-9-]{1,63}$" : ""};
            if (prop.type == "array") prop.items = std::make_shared<PropSchema>(PropSchema{"string", nullptr, "", ""});
            item.inputSchema.properties->emplace("property_" + std::to_string(p), std::move(prop));
        }
        big.tools.push_back(std::move(item));
    }
    return big;
}

// Paths are UTF-8 (a narrow path would be read in the system's code page on Windows).
void writeText(const std::string& path, const std::string& text) {
    const auto where = platform::pathFromUtf8(path);
    std::filesystem::create_directories(where.parent_path());
    // Binary mode keeps "\n" from becoming "\r\n" on Windows, so the bytes on disk equal text.
    std::ofstream file(where, std::ios::binary | std::ios::trunc);
    file << text;
}

std::string readText(const std::string& path) {
    std::ifstream file(platform::pathFromUtf8(path), std::ios::binary);
    std::stringstream buffer;
    // A file that cannot be opened yields "", the same as an empty one.
    buffer << file.rdbuf();
    return buffer.str();
}

ProcessResult runBrackle(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::string& input, int timeoutSeconds, const std::string& workingDirectory,
                         const std::function<void(const std::string&)>& onOutput) {
    return runProgram(BRACKLE_EXE, args, env, input, timeoutSeconds, workingDirectory, onOutput);
}

ProcessResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input, int timeoutSeconds,
                         const std::string& workingDirectory, const std::function<void(const std::string&)>& onOutput) {
    return runProgramWithin(exe, args, env, input, std::chrono::seconds(timeoutSeconds), workingDirectory, onOutput);
}

std::string probeProgram(const std::string& name) {
    std::string exe = BRACKLE_EXE;
    // With the executable at "/b/brackle", probe "x" is "/b/tests/x" plus the suffix.
    return exe.substr(0, exe.rfind('/')) + "/tests/" + name + BRACKLE_EXE_SUFFIX;
}

std::string native(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '/') c = static_cast<char>(std::filesystem::path::preferred_separator);
    }
    return out;
}

std::string searchPathWith(const std::string& dir) {
    const char* path = std::getenv("PATH");
    // An unset or empty PATH gives dir alone, because a trailing separator would add an empty
    // entry, which POSIX reads as the current directory.
    return path == nullptr || *path == '\0' ? dir : dir + kPathListSeparator + path;
}

}  // namespace brackle::testing
