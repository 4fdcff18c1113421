#include "platform/loopback_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/error.h"

namespace brackle::platform {

namespace {

int fd(const Socket& socket) { return static_cast<int>(socket.handle()); }

Error systemError(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

// A peer that has gone must not end the program with SIGPIPE when the answer is written to it.
// Linux takes MSG_NOSIGNAL on each send; macOS defines that flag in newer systems only, and the
// socket option SO_NOSIGPIPE, set in prepare, is its own way that every version honours.
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

// Non-blocking, and closed in every program this one starts: the URL opener runs while the
// listener is open, and a browser it leaves running must not keep the port.
bool prepare(int handle) {
    const int status = ::fcntl(handle, F_GETFL);
#ifdef SO_NOSIGPIPE
    const int on = 1;
    if (::setsockopt(handle, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return false;
#endif
    return status >= 0 && ::fcntl(handle, F_SETFL, status | O_NONBLOCK) == 0 &&
           ::fcntl(handle, F_SETFD, FD_CLOEXEC) == 0;
}

// A socket of the given type made non-blocking and close-on-exec from its first moment, where the
// system can, so that a program started from another thread meanwhile cannot inherit it. macOS
// has neither SOCK_CLOEXEC nor accept4: there prepare sets both flags a moment later. The only
// program started meanwhile is the URL opener, from the thread that made the listener (so never
// between its socket and prepare); an accepted connection it might catch is the opener's for as
// long as the opener runs, and the opener ends as soon as it has handed the URL on.
Socket newSocket(int type) {
#ifdef SOCK_CLOEXEC
    const int handle = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
#else
    const int handle = ::socket(AF_INET, type, 0);
#endif
    if (handle < 0) return Socket();
    Socket socket(handle);
    if (!prepare(handle)) return Socket();
    return socket;
}

sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool bindLoopback(const Socket& socket, int port) {
    sockaddr_in address = loopbackAddress(port);
    return ::bind(fd(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINTR; }

}  // namespace

Socket::~Socket() {
    if (open()) ::close(fd(*this));
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoSocket; }

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (open()) ::close(fd(*this));
        handle_ = other.handle_;
        other.handle_ = kNoSocket;
    }
    return *this;
}

SocketLibrary::SocketLibrary() = default;
SocketLibrary::~SocketLibrary() = default;

// A port is shared here only with sockets that all set SO_REUSEPORT (or SO_REUSEADDR, before
// anyone listens); setting neither keeps it to this socket. A port the system picks fresh has no
// old connections waiting out their time that SO_REUSEADDR would be needed for.
void setExclusiveListenerOptions(SocketHandle) {}

Socket listenOnLoopback(int backlog) {
    Socket socket = newSocket(SOCK_STREAM);
    if (!socket.open()) throw systemError("listen tcp 127.0.0.1:0: socket");
    setExclusiveListenerOptions(socket.handle());
    if (!bindLoopback(socket, 0)) throw systemError("listen tcp 127.0.0.1:0: bind");
    if (::listen(fd(socket), backlog) != 0) throw systemError("listen tcp 127.0.0.1:0: listen");
    return socket;
}

int localPort(const Socket& socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

Socket openWakeSocket() {
    Socket socket = newSocket(SOCK_DGRAM);
    if (!socket.open() || !bindLoopback(socket, 0)) throw systemError("wake socket");
    // Connected to its own address, it takes datagrams from itself alone.
    sockaddr_in self = loopbackAddress(localPort(socket));
    if (::connect(fd(socket), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) throw systemError("wake socket");
    return socket;
}

void sendWake(const Socket& wake) noexcept {
    const char byte = 1;
    [[maybe_unused]] ssize_t sent = ::send(fd(wake), &byte, 1, MSG_NOSIGNAL);
}

Socket acceptLoopback(const Socket& listener) {
    while (true) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
#ifdef SOCK_CLOEXEC
        const int handle =
            ::accept4(fd(listener), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
        const int handle = ::accept(fd(listener), reinterpret_cast<sockaddr*>(&peer), &size);
#endif
        if (handle < 0) {
            // A connection that was reset while it waited is gone; the next one may be there.
            if (errno == ECONNABORTED || errno == EINTR) continue;
            return Socket();
        }
        Socket connection(handle);
        const bool loopback = peer.sin_family == AF_INET && (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
        if (loopback && prepare(handle)) return connection;
    }
}

TransferResult receiveSome(const Socket& socket, char* buffer, std::size_t size) {
    const ssize_t got = ::recv(fd(socket), buffer, size, 0);
    if (got > 0) return {Transfer::Moved, static_cast<std::size_t>(got)};
    if (got < 0 && wouldBlock(errno)) return {Transfer::Again, 0};
    return {Transfer::Ended, 0};
}

TransferResult sendSome(const Socket& socket, std::string_view bytes) {
    const ssize_t sent = ::send(fd(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) return {Transfer::Moved, static_cast<std::size_t>(sent)};
    if (wouldBlock(errno)) return {Transfer::Again, 0};
    return {Transfer::Ended, 0};
}

void shutdownSending(const Socket& socket) noexcept { ::shutdown(fd(socket), SHUT_WR); }

void waitForSockets(std::vector<SocketWatch>& watches, std::chrono::milliseconds timeout) {
    std::vector<pollfd> polled;
    polled.reserve(watches.size());
    for (const SocketWatch& watch : watches) {
        const short events = static_cast<short>((watch.wantRead ? POLLIN : 0) | (watch.wantWrite ? POLLOUT : 0));
        polled.push_back({static_cast<int>(watch.socket), events, 0});
    }
    const int wait = timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(timeout.count(), 1 << 30));
    const int ready = ::poll(polled.data(), polled.size(), wait);
    for (std::size_t i = 0; i < watches.size(); ++i) {
        watches[i].ready = ready > 0 && polled[i].revents != 0;
    }
}

}  // namespace brackle::platform
