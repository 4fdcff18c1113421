#pragma once
#include <memory>
#include <string>
#include <vector>

namespace brackle::platform {

// The command-line arguments after the program's name, as UTF-8 (on Windows taken from the
// wide command line, not from the code-page text in argv).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Sets up std::cin, std::cout and std::cerr for the program's life: bytes pass unchanged to and
// from pipes and files (no line-end translation), and a console window shows and reads UTF-8
// text correctly. Undone at destruction.
class StandardStreams {
public:
    StandardStreams();
    ~StandardStreams();
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brackle::platform
