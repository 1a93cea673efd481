// Holds a server's fresh connections until each has sent its request, then
// hands it on. One thread waits on all of them, so connections that send
// slowly, half a request or nothing cost a descriptor each and never a
// worker thread: the page's own calls find a worker free however many such
// connections are open. A connection whose request has not arrived by its
// deadline is closed unanswered, and so is the oldest one when too many wait.
//
// Threading: Add and Stop may be called from any thread. `ready` runs on the
// gate's own thread and must not block (it queues the connection for a
// worker, which then owns the socket).
#ifndef ZUVO_PLATFORM_REQUEST_GATE_H_
#define ZUVO_PLATFORM_REQUEST_GATE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace zuvo::platform {

class RequestGate {
 public:
  using Socket = std::uintptr_t;
  struct Limits {
    // From the connection's arrival to its whole request head.
    std::chrono::milliseconds deadline{2000};
    size_t max_waiting = 4096;
    // A body that fits into this together with its head is waited for too;
    // a larger one is read by the worker, under the server's own limits.
    size_t max_peek = 64u << 10;
  };

  RequestGate(Limits limits, std::function<void(Socket)> ready);
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;
  ~RequestGate();  // Stop

  // Takes over a connected socket. After Stop it is closed at once.
  void Add(Socket socket);
  // Closes every waiting connection and ends the gate's thread.
  void Stop();
  size_t waiting() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether the bytes that have arrived on a connection hold a whole request
// head and, when it announces a Content-Length that fits into `max_peek`
// with the head, its body. A head larger than `max_peek` counts as arrived:
// the server refuses it itself.
bool RequestArrived(std::string_view bytes, size_t max_peek);

// Raises the process's soft limit of open descriptors to its hard limit
// (Linux; nothing on Windows): each waiting connection holds one.
void RaiseDescriptorLimit();

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_REQUEST_GATE_H_
