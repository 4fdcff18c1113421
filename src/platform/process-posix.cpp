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

// Spawns with standard input from /dev/null; returns the child's id or throws.
pid_t spawn(const std::string& program, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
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
    pid_t child = spawn(program, args);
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

std::vector<std::string> urlOpenerCommand(const std::string& url) {
#if defined(__APPLE__)
    return {"open", url};
#else
    return {"xdg-open", url};
#endif
}

void openUrl(const std::string& url) noexcept {
    try {
        std::vector<std::string> command = urlOpenerCommand(url);
        startDetached(command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
    } catch (...) {
        // The printed URL stays the user's way in.
    }
}

}  // namespace brackle::platform

namespace brackle::platform {

// A running executable can be replaced here: the installer writes a new file, and this process
// keeps the old one open until it ends.
ExecutableReplacement::ExecutableReplacement() noexcept = default;
ExecutableReplacement::~ExecutableReplacement() = default;
void removeReplacedExecutables() noexcept {}

}  // namespace brackle::platform
