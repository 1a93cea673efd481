// The few socket calls of the request gate, one file per system.
#ifndef ZUVO_PLATFORM_REQUEST_GATE_OS_H_
#define ZUVO_PLATFORM_REQUEST_GATE_OS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zuvo::platform::gate_os {

using Socket = std::uintptr_t;

// Something the gate's wait also watches, so Add and Stop can wake it.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  bool ok() const;
  void Wake();
  void Drain();
  Socket handle() const { return handle_; }

 private:
  Socket handle_;
  Socket peer_;  // Windows: the other end of a loopback pair
};

// Waits at most `timeout` for input (or a hang-up) on any of `sockets` or on
// the waker; `ready[i]` tells which socket has some. False when the wait
// itself failed.
bool Wait(const std::vector<Socket>& sockets, const Waker& waker,
          std::chrono::milliseconds timeout, std::vector<char>& ready);

// Copies what has arrived on the socket into `buffer` and leaves it there
// for the reader: the count, 0 when the peer closed, kNothingYet, or kFailed.
constexpr long kNothingYet = -1;
constexpr long kFailed = -2;
long Peek(Socket socket, char* buffer, size_t size);

void Close(Socket socket);

}  // namespace zuvo::platform::gate_os

#endif  // ZUVO_PLATFORM_REQUEST_GATE_OS_H_
