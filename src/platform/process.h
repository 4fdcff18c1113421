#pragma once
#include <string>
#include <vector>

namespace brackle::platform {

// Starts program (looked up on the search path, no shell) with args and does not wait for it;
// a failure to start is ignored.
void startDetached(const std::string& program, const std::vector<std::string>& args) noexcept;

// Runs program (looked up on the search path, no shell) with args, empty standard input and this
// process's standard output and error, and waits for it. Throws an Error whose message is the
// reason ("exit status 1", or why it could not start) when it fails.
void runAndWait(const std::string& program, const std::vector<std::string>& args);

// Lets an installer replace this program's own executable while it runs. Where the system keeps a
// running executable from being overwritten, the executable is moved aside at construction; at
// destruction it stays there (until removeReplacedExecutables) when a new one took its place, and
// is moved back when none did. Elsewhere it does nothing.
class ExecutableReplacement {
public:
    ExecutableReplacement() noexcept;
    ~ExecutableReplacement();
    ExecutableReplacement(const ExecutableReplacement&) = delete;
    ExecutableReplacement& operator=(const ExecutableReplacement&) = delete;

private:
    std::string original_;
    std::string movedTo_;
};

// Removes executables that an earlier replacement moved aside and that no longer run; cheap
// enough for every start, and silent.
void removeReplacedExecutables() noexcept;

// Opens url in the user's browser with the system's URL opener, without waiting; failures are ignored.
void openUrl(const std::string& url) noexcept;

// What openUrl starts for url: the opener (on Windows rundll32 by its full path in the system
// directory, never one found on the search path), then its arguments; empty when there is none.
std::vector<std::string> urlOpenerCommand(const std::string& url);

}  // namespace brackle::platform
