/*
 * Turns on SO_EXCLUSIVEADDRUSE; Winsock takes option values as const char*, hence the cast of the
 * BOOL.
 */
#include <winsock2.h>

#include "platform/listen_socket.h"

namespace zuvo::platform {

void PrepareListenSocket(std::uintptr_t socket) {
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace zuvo::platform
