#pragma once
// The few socket operations the loopback server is built from, one flavour per system. Every
// socket here is non-blocking and is not handed to programs this one starts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace brackle::platform {

// A socket as the system names it.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// An open socket, closed at destruction; moved, never copied.
class Socket {
public:
    Socket() = default;
    explicit Socket(SocketHandle handle) : handle_(handle) {}
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // The system's handle, or kNoSocket.
    SocketHandle handle() const { return handle_; }
    // Whether a socket is held.
    bool open() const { return handle_ != kNoSocket; }

private:
    SocketHandle handle_ = kNoSocket;
};

// Keeps the system's socket library started for as long as it lives (Windows needs that).
class SocketLibrary {
public:
    SocketLibrary();
    ~SocketLibrary();
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
};

// Sets what a listening socket needs so that its port is this program's alone: no other socket,
// whatever options it sets, can bind the port while this one holds it.
void setExclusiveListenerOptions(SocketHandle socket);

// A TCP listener on 127.0.0.1 with a port the system picks and that is this program's alone;
// throws an Error with the system's reason when none can be had.
Socket listenOnLoopback(int backlog);

// The local port a socket is bound to.
int localPort(const Socket& socket);

// A datagram socket on 127.0.0.1 that only talks to itself: a byte sent with sendWake makes it
// readable, which ends another thread's waitForSockets. Throws an Error when none can be had.
Socket openWakeSocket();

// Sends one byte to a wake socket; never waits, and a failure is ignored.
void sendWake(const Socket& wake) noexcept;

// A connection waiting on the listener, from the loopback interface; no socket when none waits
// (a connection from anywhere else is closed and none is returned either).
Socket acceptLoopback(const Socket& listener);

// How a transfer that never waits went.
enum class Transfer {
    Moved,  // bytes moved (more may follow)
    Again,  // nothing can move now; wait for the socket to be ready
    Ended,  // the peer closed or reset the connection, or it failed
};

struct TransferResult {
    Transfer status = Transfer::Ended;
    std::size_t bytes = 0;
};

// Reads what has arrived, at most size bytes, without waiting.
TransferResult receiveSome(const Socket& socket, char* buffer, std::size_t size);

// Writes what the system takes now, without waiting and without a signal for a closed peer.
TransferResult sendSome(const Socket& socket, std::string_view bytes);

// Tells the peer that nothing more will be sent; failure is ignored.
void shutdownSending(const Socket& socket) noexcept;

// One socket to watch, and what was found.
struct SocketWatch {
    SocketHandle socket = kNoSocket;
    bool wantRead = false;
    bool wantWrite = false;
    bool ready = false;  // set when it can read or write as wanted, or has closed or failed
};

// Waits until at least one watched socket is ready or the timeout passes (a negative timeout
// waits without end), and marks the ready ones.
void waitForSockets(std::vector<SocketWatch>& watches, std::chrono::milliseconds timeout);

}  // namespace brackle::platform
