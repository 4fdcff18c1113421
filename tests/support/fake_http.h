#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace brackle::testing {

// One request as a fake server received it.
struct RecordedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // path and query as sent
    std::multimap<std::string, std::string> headers;  // httplib keeps names case-insensitive
    std::string body;
    std::string header(const std::string& name) const;
    // The record of one request as the server library handed it over.
    static RecordedRequest from(const httplib::Request& req);
};

// A certificate chain and its key, both PEM files, for serving https.
struct TlsFiles {
    std::string certificateChain;
    std::string privateKey;
};

// An HTTP server on 127.0.0.1 with a system-chosen port, serving in a background thread. Fakes
// register their routes on server() before start(); several fakes can share one server, so that
// an MCP endpoint and its authorization server live on one host as they do in production.
// Every request is recorded.
class FakeHttpServer {
public:
    // Listens on the given loopback port, or on one the system picks when port is 0.
    explicit FakeHttpServer(int port = 0);
    // The same, serving https with the given certificate; throws when the files do not load.
    FakeHttpServer(int port, const TlsFiles& tls);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    httplib::Server& server() { return *server_; }
    // Starts serving; returns once the server accepts connections (bounded wait).
    void start();
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (https when serving TLS) followed by path.
    std::string url(const std::string& path = "") const;
    // A copy of every request received so far, in arrival order.
    std::vector<RecordedRequest> requests() const;
    // Only the requests whose path equals path.
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;

private:
    void listen(int port);

    std::unique_ptr<httplib::Server> server_;
    std::string scheme_ = "http";
    int port_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

// A server on 127.0.0.1 that answers every connection with bytes no server library would write
// (a wrong or malformed Content-Length, headers without end): the head as it is, then `repeated`
// over and over until repeatBytes were sent or the client stops reading, then it closes the
// connection. Serves in a background thread until destroyed.
class RawHttpServer {
public:
    explicit RawHttpServer(std::string head, std::string repeated = "", std::size_t repeatBytes = 0);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;
    // "http://127.0.0.1:<port>" followed by path.
    std::string url(const std::string& path = "") const;
    // How many bytes of answers the clients took so far.
    std::size_t sentBytes() const { return sent_; }

private:
    void serve();

    std::string head_, repeated_;
    std::size_t repeatBytes_;
    std::intptr_t listener_ = -1;
    int port_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

}  // namespace brackle::testing
