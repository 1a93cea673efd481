// Network protection: a poll of the machine's IPv4 TCP table that ends every
// process holding a connection to an address on the engine's network list.
//
// Threading: Start, Stop and running may be called from any thread but one
// of the component's own (the poll thread or a pool task). The poll thread
// hands each new connection to the shared protection pool; Stop waits for
// the poll and for every task already deciding, so nothing is ended once it
// returns.
#ifndef ZUVO_PROTECT_NETWORK_PROTECTION_H_
#define ZUVO_PROTECT_NETWORK_PROTECTION_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/worker_pool.h"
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
  };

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

  // One new connection: ends its owner when the remote address is listed.
  void handle_new_connection(const ConnectionKey& key);

 private:
  // One poll: hands each connection not seen by the last one to the pool.
  void Poll();
  void ClearConnections();
  // Opens the door for pool tasks (before the poll starts) or shuts it and
  // waits for those deciding now (after it ended).
  void OpenTasks();
  void CloseTasks();

  Deps deps_;
  std::string own_image_;  // normalised; empty when unknown

  std::mutex net_mutex_;                       // guards exist_connections_ only
  std::set<ConnectionKey> exist_connections_;  // keys seen by the last poll

  // Pool tasks: queued ones run only while accepting; Stop waits for busy
  // ones. Shared so a task that outlives the component finds it gone.
  struct Tasks {
    std::mutex mutex;
    std::condition_variable idle;
    bool accepting = false;
    int busy = 0;
  };
  std::shared_ptr<Tasks> tasks_ = std::make_shared<Tasks>();

  ProtectionRunner runner_;  // last: its loop uses the members above
};

}  // namespace zuvo::protect

#endif  // ZUVO_PROTECT_NETWORK_PROTECTION_H_
