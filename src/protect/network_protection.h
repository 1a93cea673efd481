// Network protection: ends every process that connects to an address on
// the engine's network list.
//
// Two modes. "kernel": a guard in the kernel (cgroup BPF programs) refuses
// every outgoing TCP connect and UDP send to a listed IPv4, IPv6 or
// IPv4-mapped address before a packet leaves and reports who tried; the
// owner is ended at once through a handle taken on the report. Connections
// already open at the start are found by one read of the connection table.
// "polling", where the guard cannot be attached (no root, no cgroup BPF,
// no cgroup2) or is not asked for: a poll of the machine's IPv4 TCP table
// every interval. Either way only connections this machine opened count:
// listening sockets and accepted connections are never judged.
//
// In kernel mode a whitelisted program, or this program itself, is still
// refused a listed destination by the kernel; it is only not ended.
//
// Threading: Start, Stop, running and mode may be called from any thread
// but one of the component's own (the loop thread or a pool task). The
// loop hands each new polled connection to the shared protection pool and
// handles kernel reports itself; Stop waits for the loop and for every task
// already deciding, so nothing is ended once it returns.
#ifndef ZUVO_PROTECT_NETWORK_PROTECTION_H_
#define ZUVO_PROTECT_NETWORK_PROTECTION_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/worker_pool.h"
#include "platform/connect_guard.h"
#include "platform/process.h"
#include "processes/connections.h"
#include "processes/process_scope.h"
#include "protect/protection_runner.h"

namespace zuvo::protect {

class NetworkProtection {
 public:
  struct Deps {
    ConfigStore& config;
    EventLog& log;
    WorkerPool& pool;  // the protection pool shared with file protection
    // Exact dotted-text match against the network list; false until the
    // engine has loaded it.
    std::function<bool(const std::string& address)> in_network_list;
    std::function<bool(const std::string&)> is_in_whitelist;
    ProcessScope scope;  // empty: every process
    std::chrono::milliseconds interval = std::chrono::milliseconds(500);
    // The program's own file, never ended; empty: the running executable.
    std::string own_image;
    // The list's entries, for the kernel guard's map; read again while it
    // runs, so a list loaded later is guarded too.
    std::function<std::vector<std::string>()> network_addresses;
    // Where the kernel guard attaches: nothing keeps to polling; "" the
    // root of the machine's cgroup2 hierarchy (mounted at
    // private_cgroup_mount when none is); else that cgroup2 folder.
    std::optional<std::string> kernel_cgroup;
    std::string private_cgroup_mount = "/run/zuvo/cgroup2";
  };

  enum class Mode { kOff, kKernel, kPolling };

  explicit NetworkProtection(Deps deps);
  NetworkProtection(const NetworkProtection&) = delete;
  NetworkProtection& operator=(const NetworkProtection&) = delete;
  ~NetworkProtection();

  // Starts the poll on its own thread with no connection seen yet, so those
  // open now count as new at the first poll. The poll ends by itself at the
  // first round that finds `network_switch` off. True when it runs.
  bool Start();
  // Ends the poll within one interval and joins it; connections seen are
  // forgotten.
  void Stop();
  bool running() const;
  // What runs now; kOff when stopped.
  Mode mode() const { return mode_.load(); }
  // "kernel", "polling" or "" (off), as get_status reports it.
  static const char* ModeName(Mode mode);
  // Why the last start polls instead of guarding in the kernel.
  std::string polling_reason() const;

  // One new connection: ends its owner when the remote address is listed.
  void handle_new_connection(const ConnectionKey& key);

 private:
  // One turn of the loop in the mode chosen at the start.
  void Turn(ProtectionRunner::Run& run);
  // One poll: hands each connection not seen by the last one to the pool.
  void Poll();
  // Attaches the kernel guard when asked for and possible; the mode.
  Mode AttachGuard();
  // Brings the guard's map in line with the network list.
  void SyncGuardList();
  void OnRefusal(const platform::ConnectGuard::Refusal& refusal);
  // Ends `process` for its connection to `address` unless spared; logs it.
  void EndOwner(platform::ProcessHandle& process, uint32_t pid, const std::string& address);
  void ClearConnections();
  // Opens the door for pool tasks (before the poll starts) or shuts it and
  // waits for those deciding now (after it ended).
  void OpenTasks();
  void CloseTasks();

  Deps deps_;
  std::string own_image_;  // normalised; empty when unknown

  mutable std::mutex net_mutex_;               // guards the two members below
  std::set<ConnectionKey> exist_connections_;  // keys seen by the last poll
  std::string polling_reason_;

  // Pool tasks: queued ones run only while accepting; Stop waits for busy
  // ones. Shared so a task that outlives the component finds it gone.
  struct Tasks {
    std::mutex mutex;
    std::condition_variable idle;
    bool accepting = false;
    int busy = 0;
  };
  std::shared_ptr<Tasks> tasks_ = std::make_shared<Tasks>();

  // Set before the loop starts and reset after it ends: only the loop
  // thread uses them in between.
  std::unique_ptr<platform::ConnectGuard> guard_;
  std::set<std::string> guarded_;  // addresses in the guard's map
  std::chrono::steady_clock::time_point next_sync_;
  bool first_turn_ = true;
  std::atomic<Mode> mode_{Mode::kOff};

  ProtectionRunner runner_;  // last: its loop uses the members above
};

}  // namespace zuvo::protect

#endif  // ZUVO_PROTECT_NETWORK_PROTECTION_H_
