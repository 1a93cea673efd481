// Options of the interface server's listening socket, set before it binds.
#ifndef ZUVO_PLATFORM_LISTEN_SOCKET_H_
#define ZUVO_PLATFORM_LISTEN_SOCKET_H_

#include <cstdint>

namespace zuvo::platform {

// The address can be bound again while old connections linger, but no other
// socket can share the port and take the page's connections: SO_REUSEADDR on
// Linux (never SO_REUSEPORT), SO_EXCLUSIVEADDRUSE on Windows (where
// SO_REUSEADDR would let another program bind the same port).
void PrepareListenSocket(std::uintptr_t socket);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_LISTEN_SOCKET_H_
