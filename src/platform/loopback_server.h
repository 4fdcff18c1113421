#pragma once
#include <chrono>
#include <cstddef>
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

// What one connection may cost the server. The defaults serve a browser's redirect and nothing
// more; tests make them smaller to watch them work.
struct LoopbackLimits {
    // From the connection's arrival to the end of its request's headers, however slowly the
    // bytes come: a connection that takes longer is closed.
    std::chrono::milliseconds requestTime{5000};
    // The request line and headers together; a request with more is refused unread.
    std::size_t headerBytes = 8192;
    // Connections held at once; when another arrives, the one held longest is closed.
    std::size_t connections = 32;
};

// An HTTP server on 127.0.0.1 with a port the system picks, that port its alone, and one handler
// for the GET requests: any other method is answered 405, a request with too many header bytes
// 431, one whose headers do not arrive in time 408, a malformed one 400, all without the handler.
// A body is never read. Each connection gets one answer and is closed.
class LoopbackServer {
public:
    // Opens the listener; throws an Error with the system's reason when no port can be had.
    explicit LoopbackServer(LoopbackLimits limits = {});
    // Stops serving (answers already made are still sent when the system takes them at once),
    // then closes the listener and every connection.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // The port the listener got.
    int port() const;
    // Starts serving in a background task, which runs the handler for one request at a time;
    // call it once.
    void serve(LoopbackHandler handler);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brackle::platform
