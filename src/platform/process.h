#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brackle::platform {

// Starts program (looked up on the search path, no shell) with args and does not wait for it;
// a failure to start is not reported but returned: true when the program started.
bool startDetached(const std::string& program, const std::vector<std::string>& args) noexcept;

// Runs program (looked up on the search path, no shell) with args, empty standard input and this
// process's standard output and error, and waits for it. Throws an Error whose message is the
// reason ("exit status 1", or why it could not start) when it fails.
void runAndWait(const std::string& program, const std::vector<std::string>& args);

// Whether runAndWait passes on the program's standard output and error or throws them away.
enum class Output { Shown, Discarded };

// Runs program like runAndWait above, with its standard output and error as output says.
void runAndWait(const std::string& program, const std::vector<std::string>& args, Output output);

// Runs program like runAndWait, with its standard output returned and its standard error
// discarded; throws as runAndWait does.
std::string runAndRead(const std::string& program, const std::vector<std::string>& args);

// The file that running name from the search path starts (as runAndWait finds programs), or "".
std::string findOnSearchPath(const std::string& name);

// The file through which npm's global install under prefix starts the command name.
std::string npmGlobalCommand(const std::string& prefix, const std::string& name);

// Lets an installer replace this program's own executable while it runs. Where the system keeps a
// running executable from being overwritten, construction waits for any other replacement of it
// to end, moves the running executable aside and puts a copy of it back in its place, so that the
// command works at every moment, whatever ends this process; at destruction the copy is put back
// if the installer left nothing there. The executable that was moved aside is removed by a later
// start (removeReplacedExecutables). Elsewhere it does nothing.
class ExecutableReplacement {
public:
    ExecutableReplacement() noexcept;
    ~ExecutableReplacement();
    ExecutableReplacement(const ExecutableReplacement&) = delete;
    ExecutableReplacement& operator=(const ExecutableReplacement&) = delete;

    // The path the executable ran from, which the installer may have filled anew; empty where
    // nothing was moved aside.
    const std::string& executable() const noexcept { return original_; }

private:
    // Does the work of the constructor where the system needs it; may throw.
    void replace();

    std::string original_;
    std::string movedTo_;
    [[maybe_unused]] void* lock_ = nullptr;  // the system's lock, where it has one
};

// The places, most wanted first, where an executable that is being replaced waits until it ends:
// fixed names in the temporary directory temp, then in the folder that holds the node_modules
// folder the executable lies in (on its volume, and outside the package folder, which npm renames
// and which a running file would keep from being renamed). Never beside the executable when it
// lies in node_modules. Paths take '\' or '/'.
std::vector<std::string> parkingPlaces(std::string_view executable, std::string_view temp);

// The command line for CreateProcess that runs the batch file script with args through cmd.exe
// (cmd.exe /d /v:off /s /c "..."), or nothing when cmd.exe could misread the path or an argument.
std::optional<std::string> batchCommandLine(std::string_view script, const std::vector<std::string>& args);

// Removes executables that an earlier replacement moved aside and that no longer run; cheap
// enough for every start, and silent.
void removeReplacedExecutables() noexcept;

// Opens url in the user's browser with the system's URL opener, without waiting; failures are not
// reported but returned: true when the opener started.
bool openUrl(const std::string& url) noexcept;

// What openUrl starts for url: the opener (on Windows rundll32 by its full path in the system
// directory, never one found on the search path), then its arguments; empty when there is none.
std::vector<std::string> urlOpenerCommand(const std::string& url);

}  // namespace brackle::platform
