#include "platform/loopback_server.h"

namespace brackle::platform {

// A port is shared here only with sockets that all set SO_REUSEPORT (or SO_REUSEADDR, before
// anyone listens); setting neither keeps it to this socket. A port the system picks fresh has no
// old connections waiting out their time that SO_REUSEADDR would be needed for. macOS, like the
// other BSDs, also lets a socket bind the wildcard address to a port taken on 127.0.0.1; the more
// specific binding, this one, still gets every connection to 127.0.0.1.
void setExclusiveListenerOptions(std::intptr_t) {}

}  // namespace brackle::platform
