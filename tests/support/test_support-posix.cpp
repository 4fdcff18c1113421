/*
 * Implements the test support functions on POSIX calls, with a few Linux ones such as pipe2,
 * accept4 and /proc. A test that needs a network peer gets a listener on a port the kernel picks,
 * waits for a client with a time limit, exchanges bytes and closes each socket itself, while the
 * socket classes close theirs on destruction. Programs under test run with an environment built
 * from scratch and pipes on their three standard streams, and are killed when their output stays
 * open past the limit. Owner-only rests on real mode bits here: no group or other bit is set.
 */
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

namespace brackle::testing {

const char* const kHomeVariable = "HOME";
const char* const kTempVariable = "TMPDIR";
const char kPathListSeparator = ':';

std::optional<std::string> systemProgramPath(const std::string&) { return std::nullopt; }

bool underWine() { return false; }

// The change is tried only as root, so for another user this returns false and leaves the file
// alone. lchown acts on a symbolic link itself, not on its target.
bool giveToAnotherUser(const std::string& path) { return ::geteuid() == 0 && ::lchown(path.c_str(), 65534, 65534) == 0; }

// The new search path goes into env and not into this process, so it takes effect only for a
// program started with that env.
bool installBrowser(const std::string& dir, const std::string& probe, std::map<std::string, std::string>& env) {
    installProbeAs(dir + "/bin", "xdg-open", probe, Launcher::Direct);
    env["PATH"] = searchPathWith(dir + "/bin");
    return true;
}

TcpSocket::TcpSocket() : handle_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (handle_ < 0) throw std::runtime_error("socket failed");
}

TcpSocket::~TcpSocket() { ::close(static_cast<int>(handle_)); }

// The zeroed address leaves port 0, so the kernel picks a free port and getsockname reads it back.
// The caller owns the returned socket and ends it with closeSocket.
std::intptr_t openLoopbackListener(int& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot listen on the loopback");
    }
    // The port is stored in network order: bytes 1F 90 read raw on a little-endian machine give
    // 36895, and ntohs turns that into 8080.
    port = ntohs(address.sin_port);
    return listener;
}

// Polling first bounds the wait for a client that never comes. A timeout, a poll error and a
// failed accept4 all give -1.
std::intptr_t acceptWithin(std::intptr_t listener, std::chrono::milliseconds limit) {
    pollfd wait{static_cast<int>(listener), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(limit.count())) <= 0) return -1;
    return ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
}

// Returns the byte count, 0 once the peer has closed its sending side, or -1 on an error or after
// one second without data. A call may deliver part of a message, so a caller that wants all of it
// has to loop.
long receiveSome(std::intptr_t socket, char* buffer, std::size_t size) {
    pollfd wait{static_cast<int>(socket), POLLIN, 0};
    if (::poll(&wait, 1, 1000) <= 0) return -1;
    return static_cast<long>(::recv(static_cast<int>(socket), buffer, size, 0));
}

bool sendAll(std::intptr_t socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take fewer bytes than offered: if 4 of 10 go out, the next round offers the
        // other 6. MSG_NOSIGNAL makes a closed peer a false result instead of a SIGPIPE that would
        // end the test process.
        const ssize_t sent = ::send(static_cast<int>(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void closeSocket(std::intptr_t socket) { ::close(static_cast<int>(socket)); }

bool shownAsLink(const std::string& path) {
    struct stat info{};
    // lstat looks at the link itself, so a link with a missing target still counts.
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool portShareable(std::intptr_t socket) {
    int on = 0;
    socklen_t size = sizeof on;
    return ::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEPORT, &on, &size) == 0 && on != 0;
}

// Both sharing options are switched on before the bind, so success means that the port is free or
// that its holder lets others share it. The trial socket closes on return and gives the port back.
bool canBindLoopbackPort(int port) {
    TcpSocket other;
    const int fd = static_cast<int>(other.handle());
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void setProcessVariable(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetProcessVariable(const std::string& name) { ::unsetenv(name.c_str()); }

// Writes a shell script that hands over to the probe. exec replaces the shell, so the probe keeps
// the process id, and "$@" passes the arguments on unsplit. The probe's path must hold no single
// quote, which would end the quoting.
void installProbeAs(const std::string& bin, const std::string& name, const std::string& probe, Launcher) {
    const std::string path = bin + "/" + name;
    writeText(path, "#!/bin/sh\nexec '" + probe + "' \"$@\"\n");
    ::chmod(path.c_str(), 0755);
}

std::optional<unsigned> permissionBits(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    // The mask drops the file type: 0100644 for a regular file becomes 0644.
    return static_cast<unsigned>(info.st_mode & 07777);
}

void reloadTimeZone() { ::tzset(); }

void useUmask(unsigned mask) { ::umask(static_cast<mode_t>(mask)); }

void setPermissionBits(const std::string& path, unsigned mode) { ::chmod(path.c_str(), static_cast<mode_t>(mode)); }

// A missing file counts as not owner-only. 0600 & 077 is 0 and passes; 0640 & 077 is 040 and
// fails.
bool ownerOnly(const std::string& path) {
    auto bits = permissionBits(path);
    return bits && (*bits & 077) == 0;
}

ProcessResult runProgramWithin(const std::string& exe, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env, const std::string& input,
                               std::chrono::milliseconds limit, const std::string& workingDirectory,
                               const std::function<void(const std::string&)>& onOutput) {
    // Close-on-exec, so that children started at the same time from other threads do not keep
    // each other's pipes open.
    int inPipe[2], outPipe[2], errPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in the order they are added, so the pipe ends reach 0, 1 and 2
    // before the original numbers are closed.
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    // The change of directory happens before the program is loaded, so a relative exe is looked up
    // from workingDirectory.
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    // The child sees PATH and the entries of env, nothing else of this process's environment.
    // Later assignments win: the fallback, then this process's PATH, then env.
    std::map<std::string, std::string> merged = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}};
    if (const char* path = std::getenv("PATH")) merged["PATH"] = path;
    for (const auto& [key, value] : env) merged[key] = value;
    std::vector<std::string> envText;
    for (const auto& [key, value] : merged) envText.push_back(key + "=" + value);
    std::vector<char*> envp;
    // The pointers refer into envText, so it must be complete before this loop; a later push_back
    // could move the strings. argText follows the same rule.
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = {exe};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argText) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int code = ::posix_spawn(&child, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    // This process must drop its copies of the child's ends. With outPipe[1] or errPipe[1] still
    // open here, the reads below would not see the end of output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (code != 0) throw std::runtime_error("cannot start " + exe);

    // Feed standard input, then read both outputs until they close or time runs out.
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (written < input.size()) {
        ssize_t n = ::write(inPipe[1], input.data() + written, input.size() - written);
        // A child may exit without reading its input. With SIGPIPE ignored, write then fails and
        // the loop stops, and the outputs are still collected.
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(inPipe[1]);
    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Each wait lasts between 1 and 200 ms: 5000 ms left becomes 200, and a remainder below
        // one millisecond becomes 1 rather than a busy loop.
        if (::poll(fds, 2, static_cast<int>(std::clamp<long long>(left.count(), 1, 200))) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, and the cleanup after the loop uses the same
                // mark to avoid closing twice.
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            // The callback receives the whole standard output so far, not just the new piece.
            if (i == 0 && onOutput) onOutput(result.out);
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    // A pipe still open here means that time ran out. The child has not been waited for yet, so
    // its id cannot belong to another process.
    if (open > 0) ::kill(child, SIGKILL);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    // A child ended by a signal, including the SIGKILL above, reports -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakMemoryBytes = static_cast<std::size_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
    return result;
}

RawConnection::RawConnection(int port) : handle_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (handle_ < 0) throw std::runtime_error("socket failed");
    const int fd = static_cast<int>(handle_);
    // Bounds a send to a peer that has stopped reading; after five seconds without progress send
    // returns false.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
}

RawConnection::~RawConnection() { ::close(static_cast<int>(handle_)); }

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Closes the sending direction alone: the peer sees the end of input, and receive can still
// collect its answer.
void RawConnection::finishSending() { ::shutdown(static_cast<int>(handle_), SHUT_WR); }

// Gathers bytes until the peer closes or the timeout passes, so a connection left open costs the
// full timeout. closed tells the two apart; a receive error sets it too.
RawConnection::Received RawConnection::receive(std::chrono::milliseconds timeout) {
    Received received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return received;
        pollfd entry{static_cast<int>(handle_), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::recv(static_cast<int>(handle_), buffer, sizeof buffer, 0);
        if (got <= 0) {
            received.closed = true;
            return received;
        }
        received.bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace brackle::testing

namespace brackle::testing {

bool accessControlKept() { return true; }

bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool makeSymlink(const std::string& target, const std::string& link) {
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

std::string missingFileMessage() { return "No such file or directory"; }
std::string notADirectoryMessage() { return "Not a directory"; }
const char* const kSymlinkLoopMessage = "Too many levels of symbolic links";

}  // namespace brackle::testing

namespace brackle::testing {

// Starts at the parent, so this process itself is not a candidate, and kills the nearest match.
// The kernel cuts comm to 15 characters, so name must be no longer than that.
bool endAncestorNamed(const std::string& name) {
    pid_t pid = ::getppid();
    // A bounded walk: the chain of parents ends at process 1.
    for (int depth = 0; depth < 16 && pid > 1; ++depth) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::string comm = readText(proc + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == name) return ::kill(pid, SIGKILL) == 0;
        // The parent's id is the fourth field of stat, after the name in parentheses.
        const std::string stat = readText(proc + "/stat");
        // The name may itself contain a parenthesis, hence the search from the end. In "42 (a) b)
        // S 7" the last one is followed by a space, the state letter and a space, so the parent's
        // id 7 starts four characters on.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) return false;
        pid = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
    }
    return false;
}

}  // namespace brackle::testing
