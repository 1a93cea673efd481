#include "platform/request_gate.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/request_gate_os.h"

namespace zuvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

bool HeaderNamed(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

// The announced body length; nothing when there is none or it is malformed
// (the server then answers the head itself).
std::optional<size_t> ContentLength(std::string_view head) {
  std::optional<size_t> length;
  size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    size_t end = head.find('\n', at + 1);
    std::string_view line = head.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    at = end;
    if (HeaderNamed(line, "transfer-encoding")) return std::nullopt;
    if (!HeaderNamed(line, "content-length")) continue;
    size_t value = 0;
    bool digits = false;
    for (char c : line.substr(15)) {
      if (c >= '0' && c <= '9') {
        if (value > (SIZE_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<size_t>(c - '0');
        digits = true;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return std::nullopt;
      }
    }
    if (!digits) return std::nullopt;
    length = value;
  }
  return length;
}

}  // namespace

bool RequestArrived(std::string_view bytes, size_t max_peek) {
  // The head ends with an empty line, "\r\n" or a bare "\n".
  size_t end = std::string_view::npos;
  for (size_t i = bytes.find('\n'); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      end = i + 2;
      break;
    }
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
      end = i + 3;
      break;
    }
  }
  if (end == std::string_view::npos) return bytes.size() >= max_peek;
  std::optional<size_t> body = ContentLength(bytes.substr(0, end));
  if (!body || *body > max_peek - std::min(max_peek, end)) return true;
  return bytes.size() >= end + *body;
}

struct RequestGate::State {
  struct Waiting {
    gate_os::Socket socket;
    Clock::time_point deadline;
  };

  State(Limits l, std::function<void(Socket)> r) : limits(l), ready(std::move(r)) {}

  void Run() {
    std::vector<char> buffer(limits.max_peek);
    std::vector<Waiting> waiting;
    std::vector<gate_os::Socket> sockets;
    std::vector<char> has_input;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        for (gate_os::Socket s : arrived) waiting.push_back({s, Clock::now() + limits.deadline});
        arrived.clear();
        waiting_count = waiting.size();
      }
      // The oldest give way to the newest.
      while (waiting.size() > limits.max_waiting) {
        gate_os::Close(waiting.front().socket);
        waiting.erase(waiting.begin());
      }
      auto now = Clock::now();
      auto next = now + std::chrono::seconds(60);
      for (const Waiting& w : waiting) next = std::min(next, w.deadline);
      auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(next - now) +
                     std::chrono::milliseconds(1);
      sockets.clear();
      for (const Waiting& w : waiting) sockets.push_back(w.socket);
      if (!gate_os::Wait(sockets, waker, std::max(timeout, std::chrono::milliseconds(1)),
                         has_input)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      waker.Drain();
      now = Clock::now();
      size_t kept = 0;
      for (size_t i = 0; i < waiting.size(); ++i) {
        Waiting w = waiting[i];
        if (has_input[i]) {
          long n = gate_os::Peek(w.socket, buffer.data(), buffer.size());
          if (n == 0 || n == gate_os::kFailed) {
            gate_os::Close(w.socket);
            continue;
          }
          if (n > 0 &&
              RequestArrived(std::string_view(buffer.data(), static_cast<size_t>(n)),
                             limits.max_peek)) {
            ready(w.socket);
            continue;
          }
        }
        if (now >= w.deadline) {
          gate_os::Close(w.socket);
          continue;
        }
        waiting[kept++] = w;
      }
      waiting.resize(kept);
    }
    for (const Waiting& w : waiting) gate_os::Close(w.socket);
  }

  const Limits limits;
  const std::function<void(Socket)> ready;
  gate_os::Waker waker;
  mutable std::mutex mutex;
  std::vector<gate_os::Socket> arrived;  // guarded by mutex
  size_t waiting_count = 0;              // guarded by mutex
  bool stopping = false;                 // guarded by mutex
  std::thread thread;
};

RequestGate::RequestGate(Limits limits, std::function<void(Socket)> ready)
    : state_(std::make_unique<State>(limits, std::move(ready))) {
  state_->thread = std::thread([s = state_.get()] { s->Run(); });
}

RequestGate::~RequestGate() {
  Stop();
}

void RequestGate::Add(Socket socket) {
  bool taken = false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopping) {
      state_->arrived.push_back(socket);
      taken = true;
    }
  }
  if (!taken) {
    gate_os::Close(socket);
    return;
  }
  state_->waker.Wake();
}

void RequestGate::Stop() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping && !state_->thread.joinable()) return;
    state_->stopping = true;
  }
  state_->waker.Wake();
  if (state_->thread.joinable()) state_->thread.join();
  std::lock_guard lock(state_->mutex);
  for (gate_os::Socket s : state_->arrived) gate_os::Close(s);
  state_->arrived.clear();
  state_->waiting_count = 0;
}

size_t RequestGate::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting_count + state_->arrived.size();
}

}  // namespace zuvo::platform
