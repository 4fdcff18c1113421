#pragma once
#include <atomic>
#include <string>

#include "core/io.h"
#include "platform/environment.h"
#include "platform/http_client.h"
#include "settings/settings.h"

namespace brackle {

// What one run of the program works with: its streams, its environment, where the Agent Vell's
// key would be mounted (if anywhere), and the little that lives for the whole process.
struct Context {
    Context(Io io, Environment env, MountedKeyPath mountedKeyPath = defaultMountedKeyPath())
        : io(io), env(std::move(env)), paths(localPaths(this->env)), mountedKeyPath(std::move(mountedKeyPath)) {}

    Io io;
    Environment env;
    // Derived from env once, so that every step of a command works on the same files.
    LocalPaths paths;
    MountedKeyPath mountedKeyPath;
    // The outdated-version notice is printed at most once per process.
    std::atomic<bool> outdatedNoticePrinted{false};
    // The MCP calls of one command share this client, and so its connection.
    platform::HttpClient mcpHttp;
};

}  // namespace brackle
