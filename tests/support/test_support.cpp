#include "support/test_support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brackle::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brackle-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

Environment testEnvironment(const TempDir& dir) {
    Environment env;
    env.set("HOME", dir.file("home"));
    env.set("TMPDIR", dir.file("tmp"));
    env.set("BRACKLE_CREDENTIALS", dir.file("home/.mervane/credentials"));
    env.set("BRACKLE_CACHE", dir.file("home/.mervane/tools.json"));
    return env;
}

}  // namespace

TestRun::TestRun(const TempDir& dir, std::string input)
    : in(std::move(input)), ctx(Io{in, out, err}, testEnvironment(dir), dir.file("vell/mcp-key")) {}

catalog largeCatalogue() {
    catalog big;
    for (int t = 0; t < 1000; ++t) {
        tool item{"tool_number_" + std::to_string(t),
                  "Does the thing number " + std::to_string(t) + " for a Zarn, with a description long enough to wrap "
                  "over a couple of lines on the help page, as real tools have.",
                  toolSchema{"object", std::map<std::string, propSchema>{}, std::vector<std::string>{"zarn_id"}}};
        for (int p = 0; p < 12; ++p) {
            propSchema prop{p % 3 == 0 ? "array" : "string", nullptr,
                            "The value of property " + std::to_string(p) + "; see the platform documentation for the "
                            "accepted forms and their limits.",
                            p % 4 == 0 ? "^[a-z0-9-]{1,63}$" : ""};
            if (prop.Type == "array") prop.Items = std::make_shared<propSchema>(propSchema{"string", nullptr, "", ""});
            item.InputSchema.Properties->emplace("property_" + std::to_string(p), std::move(prop));
        }
        big.Tools.push_back(std::move(item));
    }
    return big;
}

void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

ProcessResult runBrackle(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::string& input, int timeoutSeconds, const std::string& workingDirectory) {
    return runProgram(BRACKLE_EXE, args, env, input, timeoutSeconds, workingDirectory);
}

std::string probeProgram(const std::string& name) {
    std::string exe = BRACKLE_EXE;
    return exe.substr(0, exe.rfind('/')) + "/tests/" + name;
}

ProcessResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input,
                         int timeoutSeconds, const std::string& workingDirectory) {
    // Close-on-exec, so that children started at the same time from other threads do not keep
    // each other's pipes open.
    int inPipe[2], outPipe[2], errPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    std::map<std::string, std::string> merged = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}};
    if (const char* path = std::getenv("PATH")) merged["PATH"] = path;
    for (const auto& [key, value] : env) merged[key] = value;
    std::vector<std::string> envText;
    for (const auto& [key, value] : merged) envText.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = {exe};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argText) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int code = ::posix_spawn(&child, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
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
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(inPipe[1]);
    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds, 2, 200) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    if (open > 0) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace brackle::testing
