#include "platform/loopback_server.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>

#include "core/ascii.h"
#include "core/error.h"
#include "platform/http_client.h"
#include "platform/loopback_socket.h"

namespace brackle::platform {

std::string LoopbackRequest::param(std::string_view name) const { return firstValue(query, name); }

namespace {

using Clock = std::chrono::steady_clock;

// Connections that wait in the system's queue before they are taken.
constexpr int kBacklog = 64;
// The longest the server sleeps without looking at its stop flag, should a wake-up ever be lost.
constexpr std::chrono::milliseconds kLongestSleep{1000};
// What is read and thrown away after an answer, so that a client still sending (a body, say) gets
// the answer before the connection closes rather than a reset that can lose it.
constexpr std::size_t kDiscardBytes = 64 * 1024;

std::vector<std::pair<std::string, std::string>> queryParameters(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> parameters;
    while (!query.empty()) {
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        query.remove_prefix(std::min(end + 1, query.size()));
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        parameters.emplace_back(formDecode(pair.substr(0, equals)),
                                equals == std::string_view::npos ? "" : formDecode(pair.substr(equals + 1)));
    }
    return parameters;
}

// Where the headers end (just past the blank line), or nothing while they go on. A bare line feed
// ends a line too, as hand-typed requests have them.
std::optional<std::size_t> headerEnd(std::string_view received) {
    for (std::size_t i = received.find('\n'); i != std::string_view::npos; i = received.find('\n', i + 1)) {
        if (i + 1 < received.size() && received[i + 1] == '\n') return i + 2;
        if (i + 2 < received.size() && received[i + 1] == '\r' && received[i + 2] == '\n') return i + 3;
    }
    return std::nullopt;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        default: return "Unknown";
    }
}

std::string plainAnswer(int status, std::string_view body, std::string_view extraHeaders = "") {
    return std::string("HTTP/1.1 ") + std::to_string(status) + " " + reasonPhrase(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + std::string(extraHeaders) + "\r\n" + std::string(body);
}

std::string handlerAnswer(const LoopbackResponse& response) {
    return "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) +
           "\r\nContent-Type: " + response.contentType + "\r\nContent-Length: " +
           std::to_string(response.body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
           response.body;
}

bool isTokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The answer to a request whose headers have all arrived; only a well-formed GET reaches the
// handler.
std::string answerFor(std::string_view head, const LoopbackHandler& handler) {
    std::string_view line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t firstBlank = line.find(' ');
    const std::size_t secondBlank = firstBlank == std::string_view::npos ? firstBlank : line.find(' ', firstBlank + 1);
    if (secondBlank == std::string_view::npos) return plainAnswer(400, "bad request\n");
    const std::string_view method = line.substr(0, firstBlank);
    const std::string_view target = line.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    const std::string_view version = line.substr(secondBlank + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), isTokenCharacter) || target.empty() ||
        target[0] != '/' || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        return plainAnswer(400, "bad request\n");
    }
    if (method != "GET") return plainAnswer(405, "method not allowed\n", "Allow: GET\r\n");

    LoopbackRequest request;
    request.method = std::string(method);
    const std::string_view withoutFragment = target.substr(0, target.find('#'));
    const std::size_t question = withoutFragment.find('?');
    request.path = std::string(withoutFragment.substr(0, question));
    if (question != std::string_view::npos) request.query = queryParameters(withoutFragment.substr(question + 1));
    try {
        return handlerAnswer(handler(request));
    } catch (const std::exception&) {
        return plainAnswer(500, "internal error\n");
    }
}

// One connection from its arrival to its close.
struct Connection {
    enum class Stage { Reading, Writing, Discarding, Done };

    Socket socket;
    Clock::time_point deadline;
    Stage stage = Stage::Reading;
    std::string received;  // the request line and headers so far
    std::string answer;
    std::size_t sent = 0;
    std::size_t discarded = 0;

    void startAnswer(std::string text) {
        answer = std::move(text);
        stage = Stage::Writing;
    }

    // Moves the connection on as far as it can go without waiting.
    void advance(const LoopbackLimits& limits, const LoopbackHandler& handler) {
        char buffer[4096];
        while (stage == Stage::Reading) {
            const std::size_t room = std::min(sizeof buffer, limits.headerBytes - received.size());
            const TransferResult got = receiveSome(socket, buffer, room);
            if (got.status == Transfer::Again) return;
            if (got.status == Transfer::Ended) {
                stage = Stage::Done;  // gone before it asked anything
                return;
            }
            received.append(buffer, got.bytes);
            if (std::optional<std::size_t> end = headerEnd(received)) {
                // Whatever came after the headers is a body, which is never looked at.
                startAnswer(answerFor(std::string_view(received).substr(0, *end), handler));
            } else if (received.size() >= limits.headerBytes) {
                startAnswer(plainAnswer(431, "request header fields too large\n"));
            }
        }
        while (stage == Stage::Writing) {
            const TransferResult put = sendSome(socket, std::string_view(answer).substr(sent));
            if (put.status == Transfer::Again) return;
            if (put.status == Transfer::Ended) {
                stage = Stage::Done;
                return;
            }
            sent += put.bytes;
            if (sent == answer.size()) {
                shutdownSending(socket);
                stage = Stage::Discarding;
            }
        }
        while (stage == Stage::Discarding) {
            const TransferResult got = receiveSome(socket, buffer, sizeof buffer);
            if (got.status == Transfer::Again) return;
            discarded += got.bytes;
            if (got.status == Transfer::Ended || discarded >= kDiscardBytes) stage = Stage::Done;
        }
    }

    // At the deadline: a request still coming in is told why it is cut off (an idle connection,
    // as a browser may open ahead of need, just closes).
    void expire() {
        if (stage == Stage::Reading && !received.empty()) {
            const std::string timeout = plainAnswer(408, "request timeout\n");
            sendSome(socket, timeout);
        }
        stage = Stage::Done;
    }
};

}  // namespace

struct LoopbackServer::Impl {
    SocketLibrary library;  // first in, last out: every socket below is closed while it lives
    LoopbackLimits limits;
    Socket listener;
    Socket wake;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;

    // Serves until stopping is set; one thread, so a slow client holds nothing but its own slot.
    void run(const LoopbackHandler& handler) {
        std::vector<Connection> connections;
        std::vector<SocketWatch> watches;
        while (true) {
            watches.clear();
            watches.push_back({wake.handle(), true, false, false});
            watches.push_back({listener.handle(), true, false, false});
            Clock::time_point earliest = Clock::time_point::max();
            for (const Connection& connection : connections) {
                const bool writing = connection.stage == Connection::Stage::Writing;
                watches.push_back({connection.socket.handle(), !writing, writing, false});
                earliest = std::min(earliest, connection.deadline);
            }
            std::chrono::milliseconds timeout = kLongestSleep;
            if (earliest != Clock::time_point::max()) {
                // Rounded up, so that the wait does not end a moment before the deadline.
                timeout = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()),
                                     std::chrono::milliseconds(0), kLongestSleep);
            }
            waitForSockets(watches, timeout);
            if (stopping) break;
            if (watches[0].ready) {
                char drained[64];
                while (receiveSome(wake, drained, sizeof drained).status == Transfer::Moved) {
                }
            }

            for (std::size_t i = 0; i < connections.size(); ++i) {
                if (watches[i + 2].ready) connections[i].advance(limits, handler);
            }
            const Clock::time_point now = Clock::now();
            for (Connection& connection : connections) {
                if (connection.stage != Connection::Stage::Done && connection.deadline <= now) connection.expire();
            }
            std::erase_if(connections, [](const Connection& c) { return c.stage == Connection::Stage::Done; });

            if (watches[1].ready) acceptWaiting(connections, handler);
        }
        // An answer made just before the stop goes out if the system takes it at once.
        for (Connection& connection : connections) {
            if (connection.stage == Connection::Stage::Writing) connection.advance(limits, handler);
        }
    }

    // Takes the connections that wait, each read at once (a browser's request is usually there
    // already); when all slots are taken, the connection held longest gives up its slot, so held
    // connections can delay a newcomer by one round at most.
    void acceptWaiting(std::vector<Connection>& connections, const LoopbackHandler& handler) {
        for (std::size_t taken = 0; taken < limits.connections; ++taken) {
            Socket socket = acceptLoopback(listener);
            if (!socket.open()) return;
            if (connections.size() >= limits.connections) connections.erase(connections.begin());
            Connection& connection = connections.emplace_back();
            connection.socket = std::move(socket);
            connection.deadline = Clock::now() + limits.requestTime;
            connection.advance(limits, handler);
            if (connection.stage == Connection::Stage::Done) connections.pop_back();
        }
    }
};

LoopbackServer::LoopbackServer(LoopbackLimits limits) : impl_(std::make_unique<Impl>()) {
    impl_->limits = limits;
    impl_->limits.connections = std::max<std::size_t>(impl_->limits.connections, 1);
    impl_->limits.headerBytes = std::max<std::size_t>(impl_->limits.headerBytes, 16);
    impl_->listener = listenOnLoopback(kBacklog);
    impl_->port = localPort(impl_->listener);
    impl_->wake = openWakeSocket();
}

LoopbackServer::~LoopbackServer() {
    impl_->stopping = true;
    sendWake(impl_->wake);
    if (impl_->thread.joinable()) impl_->thread.join();
}

int LoopbackServer::port() const { return impl_->port; }

void LoopbackServer::serve(LoopbackHandler handler) {
    if (impl_->thread.joinable()) throw Error("internal error: the loopback server is serving already");
    impl_->thread = std::thread([impl = impl_.get(), handler = std::move(handler)] {
        try {
            impl->run(handler);
        } catch (...) {
            // Out of memory, say: the sign-in still has the pasted code and its timer.
        }
    });
}

}  // namespace brackle::platform
