/*
 * Two loopback servers for tests. The first wraps httplib: construction binds the port, so url()
 * is valid at once and routes can be added before start() runs the accept loop on a thread. It
 * records a request after its handler has run and before the answer is written. The second works
 * on plain sockets, serves one connection at a time and sends the bytes it was given without
 * checking them. Both destructors end the loop and join the thread before the socket or server
 * goes away.
 */
#include "support/fake_http.h"

#include <chrono>
#include <stdexcept>

#include "support/test_support.h"

namespace brackle::testing {

// An absent header reads as "", the same as one sent empty.
std::string RecordedRequest::header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

// Copies everything, so the record stays valid after the library has dropped the request.
RecordedRequest RecordedRequest::from(const httplib::Request& req) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    recorded.target = req.target;
    for (const auto& [key, value] : req.headers) recorded.headers.emplace(key, value);
    recorded.body = req.body;
    return recorded;
}

FakeHttpServer::FakeHttpServer(int port) : server_(std::make_unique<httplib::Server>()) { listen(port); }

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
FakeHttpServer::FakeHttpServer(int port, const TlsFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certificateChain.c_str(), tls.privateKey.c_str())),
      scheme_("https") {
    // SSLServer reports an unusable certificate or key through is_valid() rather than by throwing,
    // so it is checked before binding.
    if (!server_->is_valid()) throw std::runtime_error("fake server: cannot load the TLS certificate or key");
    listen(port);
}
#else
// Keeps the same signature, so callers compile without TLS support and fail only when they ask for
// https.
FakeHttpServer::FakeHttpServer(int, const TlsFiles&) {
    throw std::runtime_error("fake server: this build of the HTTP server library has no TLS");
}
#endif

// Binds without accepting yet; start() does that. Both constructors rely on it to set port_ or
// throw.
void FakeHttpServer::listen(int port) {
    // Answers leave as header and body writes; without this each waits for the client's delayed
    // ACK. It must be set before binding, which creates the socket.
    server_->set_tcp_nodelay(true);
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        // bind_to_port() returns only success or failure, which is turned into a port or -1 so
        // that the check below covers both branches.
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ < 0) throw std::runtime_error("fake server: cannot bind a loopback port");
    // Recorded before the answer is written, so a client that has its answer finds its request here.
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        // Copied before locking, so the lock is held only for the append while other server
        // threads may be recording.
        RecordedRequest recorded = RecordedRequest::from(req);
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(recorded));
    });
}

FakeHttpServer::~FakeHttpServer() {
    // Stopping first makes listen_after_bind() return; joining before that would wait forever. The
    // thread is not joinable if start() was never called.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

// Call it once: assigning to thread_ while it still runs would terminate the program.
void FakeHttpServer::start() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Polls up to 500 times at 10 ms, about 5 seconds. If it then throws, the destructor still
    // joins the thread.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!server_->is_running()) throw std::runtime_error("fake server did not start");
}

std::string FakeHttpServer::url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FakeHttpServer::requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> matching;
    // requests() returns a copy, so moving items out of it leaves the stored records intact.
    for (auto& request : requests()) {
        if (request.path == path) matching.push_back(std::move(request));
    }
    return matching;
}

RawHttpServer::RawHttpServer(std::string head, std::string repeated, std::size_t repeatBytes)
    : head_(std::move(head)), repeated_(std::move(repeated)), repeatBytes_(repeatBytes) {
    listener_ = openLoopbackListener(port_);
    // Started last, because serve() uses the listener without a lock.
    thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    // The flag ends the loop, and the join comes before closing the listener so that the thread
    // does not accept on a closed socket.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    closeSocket(listener_);
}

std::string RawHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawHttpServer::serve() {
    while (!stop_) {
        // Bounded waits, so that the destructor is never kept waiting for a client.
        std::intptr_t client = acceptWithin(listener_, std::chrono::milliseconds(100));
        if (client < 0) continue;
        // The request's head is read (and dropped) before the answer goes out.
        std::string request;
        char buffer[4096];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Searches all that was read so far, so a blank line split over two reads is still found.
        // An incomplete head, after 5 seconds or a failed read, is answered all the same.
        while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
            const long got = receiveSome(client, buffer, sizeof buffer);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        bool open = sendAll(client, head_);
        if (open) sent_ += head_.size();
        // Sends whole pieces only: 10 repeated bytes with repeatBytes_ at 25 go out three times,
        // 30 bytes in all. An empty piece would never advance the count, hence the check. A piece
        // that fails to send ends the loop and is not counted.
        for (std::size_t sent = 0; open && !stop_ && !repeated_.empty() && sent < repeatBytes_; sent += repeated_.size()) {
            open = sendAll(client, repeated_);
            if (open) sent_ += repeated_.size();
        }
        closeSocket(client);
    }
}

}  // namespace brackle::testing
