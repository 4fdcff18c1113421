/*
 * Drives the loopback HTTP server through raw TCP connections, so that malformed, slow and
 * unfinished requests can be sent byte by byte. A recording server wraps the real one, answers
 * "ok" and keeps what its handler received; comparing that record with the bytes on the wire shows
 * which requests were turned away earlier. The tests cover exclusive use of the port, request
 * parsing, the limits on time and connections, and stopping. Several depend on short sleeps or
 * time bounds, so changed limits need matching numbers here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/loopback_server.h"
#include "platform/loopback_socket.h"
#include "support/test_support.h"

namespace brackle {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

// Another program on the machine must not be able to take the browser's redirect, code and all.
TEST(LoopbackServer, ThePortIsTheListenersAlone) {
    // The options are first checked on a bare socket and then, below, by trying to bind the port
    // of a running server.
    testing::TcpSocket socket;
    platform::setExclusiveListenerOptions(socket.handle());
    EXPECT_FALSE(testing::portShareable(socket.handle()));

    platform::LoopbackServer server;
    ASSERT_GT(server.port(), 0);
    EXPECT_FALSE(testing::canBindLoopbackPort(server.port()));
}

// A server whose handler answers "ok" and keeps every request it was given.
struct RecordingServer {
    explicit RecordingServer(platform::LoopbackLimits limits = {}) : server(limits) {
        // Registered in the constructor's body, when the mutex and the list that the handler uses
        // already exist.
        server.serve([this](const platform::LoopbackRequest& request) {
            // The handler runs while the test's own thread may call requests(), so both take this
            // lock.
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(request);
            return platform::LoopbackResponse{200, "text/plain; charset=utf-8", "ok\n"};
        });
    }
    std::vector<platform::LoopbackRequest> requests() {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy made under the lock, which the test can go through while the server is
        // still running.
        return seen;
    }

    std::mutex mutex;
    std::vector<platform::LoopbackRequest> seen;
    platform::LoopbackServer server;  // last: stopped before what its handler uses goes
};

std::string exchange(int port, const std::string& request) {
    RawConnection connection(port);
    connection.send(request);
    connection.finishSending();
    auto received = connection.receive(5s);
    // The marker becomes part of the text, so a connection that is left open fails the comparison
    // of the body.
    return received.bytes + (received.closed ? "" : "(still open)");
}

TEST(LoopbackServer, HandsOnlyWellFormedGetRequestsToTheHandler) {
    using Query = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string request;
        std::string statusLine;      // the answer's first line
        std::string body;
        std::optional<Query> query;  // what the handler saw, nothing when it was not called
        std::string path = "/callback";
    };
    const std::string ok = "HTTP/1.1 200 OK";
    const std::string bad = "HTTP/1.1 400 Bad Request";
    // In the first query %2B becomes a plus sign and a plus sign becomes a blank, while the
    // invalid %zz stays as it is. Repeated names keep their order, "flag" gets an empty value,
    // "=v" an empty name, and the empty piece between two ampersands is dropped.
    const Case cases[] = {
        {"GET /callback?code=a%2Bb+c%zz&state=s&state=t&flag&=v&&%E2%80%AE HTTP/1.1\r\nHost: x\r\n\r\n", ok, "ok\n",
         Query{{"code", "a+b c%zz"}, {"state", "s"}, {"state", "t"}, {"flag", ""}, {"", "v"}, {"\u202e", ""}}},
        {"GET /callback#frag HTTP/1.0\n\n", ok, "ok\n", Query{}},  // bare line feeds, as typed by hand
        {"GET / HTTP/1.1\r\n\r\nbody that is never read", ok, "ok\n", Query{}, "/"},
        {"POST /callback?state=s HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody", "HTTP/1.1 405 Method Not Allowed",
         "method not allowed\n", std::nullopt},
        {"get /callback HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "method not allowed\n", std::nullopt},
        {"GET callback HTTP/1.1\r\n\r\n", bad, "bad request\n", std::nullopt},
        {"GET /callback HTTP/2\r\n\r\n", bad, "bad request\n", std::nullopt},
        {"GET  /callback HTTP/1.1\r\n\r\n", bad, "bad request\n", std::nullopt},
        {"\x16\x03\x01\x02\x05\x01\r\n\r\n", bad, "bad request\n", std::nullopt},  // TLS spoken to plain HTTP
        {"GET /callback HTTP/1.1\r\nX: " + std::string(9000, 'x') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", "request header fields too large\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        // A new server for each case starts with an empty record, so the count below belongs to
        // this request alone.
        RecordingServer recording;
        const std::string answer = exchange(recording.server.port(), c.request);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.statusLine);
        const std::size_t headersEnd = answer.find("\r\n\r\n");
        ASSERT_NE(headersEnd, std::string::npos) << answer;
        EXPECT_EQ(answer.substr(headersEnd + 4), c.body);
        EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos);
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
        auto requests = recording.requests();
        // The count has to be right before requests[0] is read; for a refused request it must be
        // zero.
        ASSERT_EQ(requests.size(), c.query ? 1u : 0u);
        if (c.query) {
            EXPECT_EQ(requests[0].method, "GET");
            EXPECT_EQ(requests[0].path, c.path);
            EXPECT_EQ(requests[0].query, *c.query);
        }
    }
}

// The time limit covers the whole request, not each read: a client that sends a byte now and
// then is cut off all the same, while a newcomer is served at once.
TEST(LoopbackServer, CutsOffSlowRequestsAndKeepsAFewConnections) {
    // The limits are lowered so that the test stays short and four connections are enough to fill
    // the server.
    platform::LoopbackLimits limits;
    limits.requestTime = 600ms;
    limits.connections = 4;
    RecordingServer recording(limits);
    const int port = recording.server.port();

    RawConnection idle(port);
    RawConnection trickling(port);
    const auto started = std::chrono::steady_clock::now();
    RawConnection::Received cut;
    // The request has 22 bytes, so at 150 ms each it would take 3.3 s. No single wait comes near
    // the limit of 600 ms, yet the total passes it around the fifth byte.
    for (char c : std::string("GET /slow HTTP/1.1\r\n\r\n")) {
        trickling.send(std::string(1, c));
        auto more = trickling.receive(150ms);
        cut.bytes += more.bytes;
        cut.closed = more.closed;
        if (cut.closed) break;
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(cut.closed);
    EXPECT_EQ(cut.bytes.substr(0, cut.bytes.find("\r\n")), "HTTP/1.1 408 Request Timeout");
    // The clock starts after the connection was opened, so slightly less than 600 ms may be
    // measured.
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 3s);
    auto idleEnd = idle.receive(2s);
    EXPECT_TRUE(idleEnd.closed);
    EXPECT_EQ(idleEnd.bytes, "") << "a connection that said nothing is closed without an answer";

    // Four held connections fill the slots; the fifth takes the place of the oldest.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawConnection>(port));
        held.back()->send("G");
    }
    // Long enough for the server to take in the four connections and well below their 600 ms, so
    // they still hold their places when the fifth arrives.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(exchange(port, "GET /fifth HTTP/1.1\r\n\r\n").substr(0, 15), "HTTP/1.1 200 OK");
    // The first one opened is the oldest and has to be the one that was closed.
    EXPECT_TRUE(held.front()->receive(2s).closed);
    EXPECT_EQ(recording.requests().size(), 1u) << "the slow requests never reached the handler";
}

TEST(LoopbackServer, StopsAtOnceWhileConnectionsAreHeld) {
    std::vector<std::unique_ptr<RawConnection>> held;
    // Uses the default limits, so the stop below has to interrupt unfinished requests and not wait
    // for them to end.
    auto server = std::make_unique<RecordingServer>();
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<RawConnection>(server->server.port()));
        held.back()->send("GET /");
    }
    std::this_thread::sleep_for(100ms);
    const auto started = std::chrono::steady_clock::now();
    // Destroys the recorder, whose server member goes first, while all eight requests are still
    // incomplete.
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // The client's end must also see the closing, so stopping does not leave the held connections
    // open.
    EXPECT_TRUE(held.back()->receive(2s).closed);
}

}  // namespace
}  // namespace brackle
