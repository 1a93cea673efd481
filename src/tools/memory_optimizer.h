// The memory optimizer: asks the system to page out the memory of
// background processes, then tells the user how many it trimmed. Each run
// has a thread of its own; the caller never waits for it.
#ifndef ZUVO_TOOLS_MEMORY_OPTIMIZER_H_
#define ZUVO_TOOLS_MEMORY_OPTIMIZER_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/json.h"
#include "platform/system_tools.h"
#include "processes/process_scope.h"

namespace zuvo::tools {

// Image names of processes never trimmed (letter case ignored).
bool InMemorySkipSet(std::string_view image_name);

class MemoryOptimizer {
 public:
  struct Deps {
    ConfigStore& config;
    EventLog& log;
    uint32_t own_pid = 0;
    // Only these processes are trimmed; empty means all (tests narrow it to
    // their own children).
    ProcessScope scope;
    std::function<std::set<uint32_t>()> list_pids;  // default: every running process
    std::function<std::optional<std::string>(uint32_t)> image_name;  // default: its image's name
    std::function<uint32_t()> foreground = platform::ForegroundProcessId;
    std::function<bool(uint32_t)> trim = [](uint32_t pid) {
      return platform::TrimProcessMemory(pid);
    };
    // Tells the user how many processes were trimmed.
    std::function<void(int trimmed)> notify;
  };

  explicit MemoryOptimizer(Deps deps);
  ~MemoryOptimizer();
  MemoryOptimizer(const MemoryOptimizer&) = delete;
  MemoryOptimizer& operator=(const MemoryOptimizer&) = delete;

  // Starts a run on a new thread and returns at once. Ignored once stopped.
  void optimize_memory();
  // One run on the calling thread: trims, notifies, logs; gives the count.
  int RunOnce();
  // Waits for the runs under way; later calls start none.
  void Stop();

 private:
  Deps deps_;
  std::mutex mutex_;
  std::vector<std::thread> runs_;  // under mutex_
  bool stopped_ = false;           // under mutex_
};

}  // namespace zuvo::tools

#endif  // ZUVO_TOOLS_MEMORY_OPTIMIZER_H_
