/*
 * Turns on SO_REUSEADDR, so connections left in TIME_WAIT do not block the next bind.
 */
#include <sys/socket.h>

#include "platform/listen_socket.h"

namespace zuvo::platform {

void PrepareListenSocket(std::uintptr_t socket) {
  int yes = 1;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace zuvo::platform
