#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/request_gate.h"
#include "platform/request_gate_os.h"

namespace zuvo::platform {

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

namespace gate_os {

Waker::Waker()
    : handle_(static_cast<Socket>(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))), peer_(0) {}

// The waker is the eventfd's one owner; the portable header holds the number.
Waker::~Waker() {
  if (ok()) close(static_cast<int>(handle_));
}

bool Waker::ok() const {
  return static_cast<int>(handle_) >= 0;
}

void Waker::Wake() {
  uint64_t one = 1;
  if (ok()) (void)!write(static_cast<int>(handle_), &one, sizeof one);
}

void Waker::Drain() {
  uint64_t count;
  if (ok()) (void)!read(static_cast<int>(handle_), &count, sizeof count);
}

bool Wait(const std::vector<Socket>& sockets, const Waker& waker,
          std::chrono::milliseconds timeout, std::vector<char>& ready) {
  std::vector<pollfd> fds;
  fds.reserve(sockets.size() + 1);
  for (Socket s : sockets) fds.push_back({static_cast<int>(s), POLLIN, 0});
  fds.push_back({waker.ok() ? static_cast<int>(waker.handle()) : -1, POLLIN, 0});
  int n = poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
  ready.assign(sockets.size(), 0);
  if (n < 0) return errno == EINTR;
  for (size_t i = 0; i < sockets.size(); ++i) ready[i] = fds[i].revents != 0;
  return true;
}

long Peek(Socket socket, char* buffer, size_t size) {
  for (;;) {
    ssize_t n = recv(static_cast<int>(socket), buffer, size, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kNothingYet : kFailed;
  }
}

// Ends a socket the gate held while it waited (its portable list holds plain
// numbers, and ownership moves from the list to a handler or here).
void Close(Socket socket) {
  int fd = static_cast<int>(socket);
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

}  // namespace gate_os
}  // namespace zuvo::platform
