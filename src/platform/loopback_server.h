#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brackle::platform {

// One request as the loopback server saw it.
struct LoopbackRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;  // in the order of the URL
    // The first value of a query parameter, or "" when absent.
    std::string param(std::string_view name) const;
};

// The answer to write back.
struct LoopbackResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
};

using LoopbackHandler = std::function<LoopbackResponse(const LoopbackRequest&)>;

// Sets what a listening socket needs so that its port is this program's alone: no other socket,
// whatever options it sets, can bind the port while this one holds it.
void setExclusiveListenerOptions(std::intptr_t socket);

// An HTTP server on 127.0.0.1 with a port the system picks, one handler for every request.
// Connections from anywhere but the loopback interface are refused.
class LoopbackServer {
public:
    // Opens the listener; throws an Error with the system's reason when no port can be had.
    LoopbackServer();
    // Stops serving, then closes the listener.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // The port the listener got.
    int port() const;
    // Starts serving in a background task; the handler may run for several requests at once.
    void serve(LoopbackHandler handler);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brackle::platform
