#include "platform/process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/error.h"

extern char** environ;

namespace brackle::platform {

namespace {

std::vector<char*> argumentVector(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Spawns with standard input from /dev/null (and output and error there when discarded); returns
// the child's id or throws.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, Output output = Output::Shown) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output == Output::Discarded) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    auto argv = argumentVector(program, args);
    pid_t child = 0;
    int code = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (code != 0) {
        if (code == ENOENT) {
            throw Error("exec: " + program + ": executable file not found in $PATH");
        }
        throw Error("exec: " + program + ": " + std::strerror(code));
    }
    return child;
}

}  // namespace

void startDetached(const std::string& program, const std::vector<std::string>& args) noexcept {
    try {
        spawn(program, args);
    } catch (...) {
        // The printed URL stays the user's way in; nothing to report.
    }
}

void runAndWait(const std::string& program, const std::vector<std::string>& args) {
    runAndWait(program, args, Output::Shown);
}

void runAndWait(const std::string& program, const std::vector<std::string>& args, Output output) {
    pid_t child = spawn(program, args, output);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw Error(std::string("wait: ") + std::strerror(errno));
    }
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) != 0) throw Error("exit status " + std::to_string(WEXITSTATUS(status)));
        return;
    }
    if (WIFSIGNALED(status)) throw Error(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
    throw Error("exit status unknown");
}

void openUrl(const std::string& url) noexcept {
#if defined(__APPLE__)
    startDetached("open", {url});
#else
    startDetached("xdg-open", {url});
#endif
}

}  // namespace brackle::platform

namespace brackle::platform {

// A running executable can be replaced here: the installer writes a new file, and this process
// keeps the old one open until it ends.
ExecutableReplacement::ExecutableReplacement() noexcept = default;
ExecutableReplacement::~ExecutableReplacement() = default;
void removeReplacedExecutables() noexcept {}

}  // namespace brackle::platform
