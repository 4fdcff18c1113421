#include "platform/loopback_server.h"

#include <winsock2.h>

namespace brackle::platform {

// SO_EXCLUSIVEADDRUSE alone: Winsock refuses it on a socket that has SO_REUSEADDR, which lets any
// other socket with SO_REUSEADDR bind the same port.
void setExclusiveListenerOptions(std::intptr_t socket) {
    BOOL yes = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
}

}  // namespace brackle::platform
