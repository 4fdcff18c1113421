/*
 * Gives the loopback server its sockets on Windows, on top of Winsock. Sockets are opened here or
 * taken from the listener, made non-blocking and held by a Socket that closes them, so an early
 * return or a throw leaks none. A SocketLibrary has to exist before the first of them is opened
 * and outlive the last. Transfers never wait: they turn Winsock's results into Moved, Again or
 * Ended, and after Again the caller goes back to waitForSockets, which a byte from sendWake on
 * another thread can end early.
 */
#include "platform/loopback_socket.h"

#include <algorithm>
#include <string>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "core/error.h"
#include "platform/wide.h"

namespace brackle::platform {

namespace {

SOCKET handleOf(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }

// Reads the calling thread's last Winsock error, so it must run before another socket call can
// replace that code. In a throw the Error is built before unwinding closes the socket.
Error systemError(const std::string& what) {
    return Error(what + ": " + systemMessage(static_cast<unsigned long>(::WSAGetLastError())));
}

// Non-blocking, and not inherited by programs this one starts: the URL opener runs while the
// listener is open, and a browser it leaves running must not keep the port.
bool prepare(SOCKET handle) {
    u_long nonBlocking = 1;
    return ::ioctlsocket(handle, FIONBIO, &nonBlocking) == 0 &&
           ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}

Socket newSocket(int type, int protocol) {
    const SOCKET handle = ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) return Socket();
    // Owned before prepare runs, so that a failure there closes the handle on return.
    Socket socket(static_cast<SocketHandle>(handle));
    if (!prepare(handle)) return Socket();
    return socket;
}

sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return address;
}

bool bindLoopback(const Socket& socket, int port) {
    sockaddr_in address = loopbackAddress(port);
    return ::bind(handleOf(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Codes after which the socket is still usable and the same call can be tried again later.
bool wouldBlock(int code) { return code == WSAEWOULDBLOCK || code == WSAEINTR || code == WSAEINPROGRESS; }

}  // namespace

Socket::~Socket() {
    if (open()) ::closesocket(handleOf(*this));
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoSocket; }

// Closes the socket held so far before taking the other's. Without the self-check, assigning a
// socket to itself would close it and lose the handle.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (open()) ::closesocket(handleOf(*this));
        handle_ = other.handle_;
        other.handle_ = kNoSocket;
    }
    return *this;
}

// Winsock counts startups per process, so each one here is paired with the WSACleanup in the
// destructor.
SocketLibrary::SocketLibrary() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
}

SocketLibrary::~SocketLibrary() { ::WSACleanup(); }

// SO_EXCLUSIVEADDRUSE alone: Winsock refuses it on a socket that has SO_REUSEADDR, which lets any
// other socket with SO_REUSEADDR bind the same port.
void setExclusiveListenerOptions(SocketHandle socket) {
    BOOL yes = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
}

Socket listenOnLoopback(int backlog) {
    Socket socket = newSocket(SOCK_STREAM, IPPROTO_TCP);
    if (!socket.open()) throw systemError("listen tcp 127.0.0.1:0: socket");
    // Has to come before bind, since the option governs how the port is claimed.
    setExclusiveListenerOptions(socket.handle());
    if (!bindLoopback(socket, 0)) throw systemError("listen tcp 127.0.0.1:0: bind");
    if (::listen(handleOf(socket), backlog) != 0) throw systemError("listen tcp 127.0.0.1:0: listen");
    return socket;
}

// Returns 0 when the system can't tell; otherwise this is how the port picked for a bind to port 0
// becomes known.
int localPort(const Socket& socket) {
    sockaddr_in address{};
    int size = sizeof address;
    if (::getsockname(handleOf(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ::ntohs(address.sin_port);
}

Socket openWakeSocket() {
    Socket socket = newSocket(SOCK_DGRAM, IPPROTO_UDP);
    if (!socket.open() || !bindLoopback(socket, 0)) throw systemError("wake socket");
    // Connected to its own address, it takes datagrams from itself alone.
    sockaddr_in self = loopbackAddress(localPort(socket));
    if (::connect(handleOf(socket), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
        throw systemError("wake socket");
    }
    return socket;
}

void sendWake(const Socket& wake) noexcept {
    const char byte = 1;
    ::send(handleOf(wake), &byte, 1, 0);
}

Socket acceptLoopback(const Socket& listener) {
    while (true) {
        sockaddr_in peer{};
        int size = sizeof peer;
        const SOCKET handle = ::accept(handleOf(listener), reinterpret_cast<sockaddr*>(&peer), &size);
        if (handle == INVALID_SOCKET) {
            // A connection that was reset while it waited is gone; the next one may be there.
            if (::WSAGetLastError() == WSAECONNRESET) continue;
            return Socket();
        }
        Socket connection(static_cast<SocketHandle>(handle));
        const bool loopback = peer.sin_family == AF_INET && (::ntohl(peer.sin_addr.s_addr) >> 24) == 127;
        // A connection not returned is closed at the end of this pass, and the loop takes the next
        // one waiting.
        if (loopback && prepare(handle)) return connection;
    }
}

// Winsock takes the length as an int, so one call asks for at most 1 << 20 (1,048,576) bytes. A
// result of 0 is the peer's orderly close and becomes Ended, as would a size of 0.
TransferResult receiveSome(const Socket& socket, char* buffer, std::size_t size) {
    const int got = ::recv(handleOf(socket), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
    if (got > 0) return {Transfer::Moved, static_cast<std::size_t>(got)};
    if (got == SOCKET_ERROR && wouldBlock(::WSAGetLastError())) return {Transfer::Again, 0};
    return {Transfer::Ended, 0};
}

// May take only part of the bytes, so the caller must go on from the returned count: 3,000,000
// bytes need at least three calls, as each offers at most 1,048,576.
TransferResult sendSome(const Socket& socket, std::string_view bytes) {
    const int sent =
        ::send(handleOf(socket), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
    if (sent != SOCKET_ERROR) return {Transfer::Moved, static_cast<std::size_t>(sent)};
    if (wouldBlock(::WSAGetLastError())) return {Transfer::Again, 0};
    return {Transfer::Ended, 0};
}

void shutdownSending(const Socket& socket) noexcept { ::shutdown(handleOf(socket), SD_SEND); }

// Entries in polled keep the order of watches, so index i means the same socket in both. Every
// ready flag is rewritten, and all are false after a timeout or a failed poll.
void waitForSockets(std::vector<SocketWatch>& watches, std::chrono::milliseconds timeout) {
    std::vector<WSAPOLLFD> polled;
    polled.reserve(watches.size());
    for (const SocketWatch& watch : watches) {
        WSAPOLLFD entry{};
        entry.fd = static_cast<SOCKET>(watch.socket);
        // WSAPoll refuses POLLPRI and friends; POLLRDNORM and POLLWRNORM are what it takes.
        entry.events = static_cast<SHORT>((watch.wantRead ? POLLRDNORM : 0) | (watch.wantWrite ? POLLWRNORM : 0));
        polled.push_back(entry);
    }
    // Capped before the cast, so that a huge timeout can't overflow into a negative number, which
    // would wait without end.
    const INT wait = timeout.count() < 0 ? -1 : static_cast<INT>(std::min<long long>(timeout.count(), 1 << 30));
    const int ready = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), wait);
    for (std::size_t i = 0; i < watches.size(); ++i) {
        // Any returned event counts, including an error or hang-up that was not asked for; the
        // next transfer then reports how the socket stands.
        watches[i].ready = ready > 0 && polled[i].revents != 0;
    }
}

}  // namespace brackle::platform
