#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brackle::platform {

// The command-line arguments after the program's name, as UTF-8 (on Windows taken from the
// wide command line, not from the code-page text in argv).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// What the npm launcher's first line passes after this executable when it names it as its
// interpreter ("#!<executable> <marker>"); the system then adds the launcher's path.
inline constexpr std::string_view kInterpreterMarker = "--npm";

// args without the marker and the launcher's path that the system puts first when it starts this
// executable as the launcher's interpreter (a kernel that reads less of the line passes the marker
// cut short or not at all): only when the launcher's path names a file whose first line is a "#!"
// line ending in the marker, so a user's own arguments are never dropped.
std::vector<std::string> withoutInterpreterArguments(std::vector<std::string> args);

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
