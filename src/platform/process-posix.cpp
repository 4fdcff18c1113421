#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/error.h"

// The program's own environment. (macOS asks shared libraries to use _NSGetEnviron() instead;
// this code is always linked into the executable, where environ is the real one.)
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

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path as posix_spawnp would find it (an empty PATH entry is the current
// directory; without PATH, the system's default search path), or "" when there is none. Looked up
// here rather than left to posix_spawnp: where the child cannot report a failed exec back (qemu-user,
// which runs arm64 Linux on other machines, makes the spawn's vfork a fork) a missing program would
// only show as exit status 127.
std::string searchPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    std::string path;
    if (const char* value = std::getenv("PATH")) {
        path = value;
    } else {
        path.resize(::confstr(_CS_PATH, nullptr, 0));
        if (!path.empty()) {
            ::confstr(_CS_PATH, path.data(), path.size());
            path.pop_back();  // the terminating NUL
        }
    }
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (isExecutableFile(candidate)) return candidate;
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

// Spawns with standard input from /dev/null (and output and error there when discarded); returns
// the child's id or throws. Linux and macOS alike report a failed exec as posix_spawn's result (the
// kernel does the whole spawn on macOS). The child gets this program's other descriptors only when
// they lack close-on-exec: the files opened here all have it, and so does the sign-in listener. The
// HTTP library's sockets do not, on either system: a child that kept one would hold open a
// connection of the same user, whose TLS keys stay in this process.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, Output output = Output::Shown,
            int standardOutput = -1) {
    std::string found = searchPath(program);
    if (found.empty()) throw Error("exec: " + program + ": executable file not found in $PATH");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (standardOutput >= 0) {
        posix_spawn_file_actions_adddup2(&actions, standardOutput, STDOUT_FILENO);
    } else if (output == Output::Discarded) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (output == Output::Discarded) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    auto argv = argumentVector(program, args);
    pid_t child = 0;
    int code = ::posix_spawn(&child, found.c_str(), &actions, nullptr, argv.data(), environ);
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

bool startDetached(const std::string& program, const std::vector<std::string>& args) noexcept {
    try {
        spawn(program, args);
        return true;
    } catch (...) {
        // The printed URL stays the user's way in; nothing to report.
        return false;
    }
}

void runAndWait(const std::string& program, const std::vector<std::string>& args) {
    runAndWait(program, args, Output::Shown);
}

namespace {

// Waits for child and throws the reason when it failed.
void waitFor(pid_t child) {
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

}  // namespace

void runAndWait(const std::string& program, const std::vector<std::string>& args, Output output) {
    waitFor(spawn(program, args, output));
}

std::string runAndRead(const std::string& program, const std::vector<std::string>& args) {
    int ends[2];
    if (::pipe(ends) != 0) throw Error(std::string("pipe: ") + std::strerror(errno));
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    pid_t child = 0;
    try {
        child = spawn(program, args, Output::Discarded, ends[1]);
    } catch (const Error&) {
        ::close(ends[0]);
        ::close(ends[1]);
        throw;
    }
    ::close(ends[1]);
    std::string output;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(ends[0]);
    waitFor(child);
    return output;
}

std::string findOnSearchPath(const std::string& name) {
    return searchPath(name);
}

std::string npmGlobalCommand(const std::string& prefix, const std::string& name) {
    return prefix + "/bin/" + name;
}

std::vector<std::string> urlOpenerCommand(const std::string& url) {
#if defined(__APPLE__)
    return {"open", url};
#else
    return {"xdg-open", url};
#endif
}

bool openUrl(const std::string& url) noexcept {
    try {
        std::vector<std::string> command = urlOpenerCommand(url);
        return startDetached(command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
    } catch (...) {
        // The printed URL stays the user's way in.
        return false;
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
