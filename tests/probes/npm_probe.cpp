// Plays npm for the upgrade tests. It writes its arguments (one a line) to $FAKE_NPM_RECORD/args,
// "filled" or "empty" for its standard input to $FAKE_NPM_RECORD/stdin and its working directory
// to $FAKE_NPM_RECORD/pwd, then one line to each output, and exits with $FAKE_NPM_STATUS (0 when
// unset). With $FAKE_NPM_END_CLIENT set it first ends the brackle process that started it, as a
// closed console would. Asked for its global prefix ("prefix -g") it prints $FAKE_NPM_PREFIX, or
// fails when that is unset, and records nothing. It never touches a registry.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/console.h"
#include "support/test_support.h"

int main(int argc, char** argv) {
    // Output as npm writes it: bytes, no line-end translation.
    brackle::platform::StandardStreams streams;
    const char* record = std::getenv("FAKE_NPM_RECORD");
    if (record == nullptr) return 2;
    const std::string dir = record;
    if (argc == 3 && std::string(argv[1]) == "prefix" && std::string(argv[2]) == "-g") {
        const char* prefix = std::getenv("FAKE_NPM_PREFIX");
        if (prefix == nullptr) return 1;
        std::cout << prefix << '\n' << std::flush;
        return 0;
    }
    std::ofstream args(dir + "/args", std::ios::binary);
    for (int i = 1; i < argc; ++i) args << argv[i] << '\n';
    std::ofstream(dir + "/stdin", std::ios::binary) << (std::cin.peek() == EOF ? "empty" : "filled") << '\n';
    std::ofstream(dir + "/pwd", std::ios::binary) << std::filesystem::current_path().string() << '\n';
    std::cout << "npm-out\n" << std::flush;
    std::cerr << "npm-err\n" << std::flush;
    if (std::getenv("FAKE_NPM_END_CLIENT") != nullptr && !brackle::testing::endAncestorNamed("brackle")) return 3;
    const char* status = std::getenv("FAKE_NPM_STATUS");
    return status == nullptr ? 0 : std::atoi(status);
}
