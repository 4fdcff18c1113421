#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "core/io.h"
#include "core/trace.h"
#include "platform/environment.h"
#include "platform/http_client.h"
#include "settings/settings.h"

namespace brackle {

// What one run of the program works with: its streams, its environment, where the Agent Vell's
// key would be mounted (if anywhere), and the little that lives for the whole process.
struct Context {
    Context(Io io, Environment env, MountedKeyPath mountedKeyPath = defaultMountedKeyPath(),
            TraceScope traceScope = TraceScope::AnyTarget)
        : io(io),
          env(std::move(env)),
          paths(localPaths(this->env)),
          mountedKeyPath(std::move(mountedKeyPath)),
          traceSink(openTraceSink(this->env, traceScope, io.err)),
          trace(traceSink.get()) {}

    Io io;
    Environment env;
    // Derived from env once, so that every step of a command works on the same files.
    LocalPaths paths;
    MountedKeyPath mountedKeyPath;
    // Where the debug trace goes (nothing when BRACKLE_DEBUG asks for none), and the trace itself,
    // which every step is handed explicitly.
    std::unique_ptr<TraceSink> traceSink;
    Trace trace;
    // The outdated-version notice is printed at most once per process.
    std::atomic<bool> outdatedNoticePrinted{false};
    // The MCP calls of one command share this client, and so its connection.
    platform::HttpClient mcpHttp{trace};
};

}  // namespace brackle
