// Word from the system of each process that begins running a program, as it
// happens. Linux has it through the process-events connector (netlink, root
// only, and only where the connector answers); Windows has nothing here and
// callers find new processes by polling.
#ifndef ZUVO_PLATFORM_PROCESS_EVENTS_H_
#define ZUVO_PLATFORM_PROCESS_EVENTS_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zuvo::platform {

class ProcessEvents {
 public:
  // Nothing (with `error`) when the system gives no such word to us.
  static std::unique_ptr<ProcessEvents> Open(std::string* error = nullptr);

  virtual ~ProcessEvents() = default;
  ProcessEvents(const ProcessEvents&) = delete;
  ProcessEvents& operator=(const ProcessEvents&) = delete;

  // Waits up to `timeout` for news; the ids of the processes that began
  // running a program since the last call, in the order told. Empty when
  // nothing came. Events the system dropped (a full queue) are lost.
  virtual std::vector<uint32_t> Wait(std::chrono::milliseconds timeout) = 0;

 protected:
  ProcessEvents() = default;
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_PROCESS_EVENTS_H_
