// A guard in the kernel that refuses outgoing connections and sends to
// listed addresses before any packet leaves, and reports who tried.
//
// Linux: cgroup BPF programs (connect4/6, sendmsg4/6) attached to one cgroup
// of a cgroup2 hierarchy, with hash maps of blocked IPv4 and IPv6 addresses
// and a ring buffer of refusals; it needs root and a kernel with cgroup BPF.
// An IPv4-mapped IPv6 destination is judged as its IPv4 address. Windows
// has no such guard here: Attach always fails.
//
// Threading: Block, Unblock and WaitForRefusals may be called from
// different threads; WaitForRefusals from one thread at a time.
#ifndef ZUVO_PLATFORM_CONNECT_GUARD_H_
#define ZUVO_PLATFORM_CONNECT_GUARD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zuvo::platform {

class ConnectGuard {
 public:
  struct Refusal {
    uint32_t pid = 0;     // the process (thread group)
    uint32_t thread = 0;  // the thread that tried
    std::string address;  // dotted IPv4 or RFC 5952 IPv6 text
    uint16_t port = 0;
    bool send = false;  // a datagram send, not a connect()
  };

  // Loads the programs and attaches them to the cgroup2 folder `cgroup`.
  // Nothing, with the reason in `error`, without the rights or the kernel
  // features.
  static std::unique_ptr<ConnectGuard> Attach(const std::string& cgroup, std::string* error);

  virtual ~ConnectGuard() = default;  // detaches
  ConnectGuard(const ConnectGuard&) = delete;
  ConnectGuard& operator=(const ConnectGuard&) = delete;

  // Adds or removes one address (IPv4 dotted or IPv6 text); false for text
  // that is not an address or a full map.
  virtual bool Block(const std::string& address) = 0;
  virtual bool Unblock(const std::string& address) = 0;
  // Calls `on_refusal` for each refusal reported, waiting up to `timeout`
  // for the first. The number handed over, or -1 on failure.
  virtual int WaitForRefusals(std::chrono::milliseconds timeout,
                              const std::function<void(const Refusal&)>& on_refusal) = 0;

 protected:
  ConnectGuard() = default;
};

// The root of the machine's unified cgroup2 hierarchy: the first cgroup2
// mount in /proc/self/mountinfo, else one mounted at `private_mount`.
// Nothing when neither works.
std::optional<std::string> UnifiedCgroupRoot(const std::string& private_mount);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_CONNECT_GUARD_H_
