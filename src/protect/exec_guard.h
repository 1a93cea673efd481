// Judges what is about to run before the kernel lets it: every program
// image at its exec (ELF, "#!" scripts, anything), every shared object a
// process opens, and every open of a file with one of the configured
// extensions (so a Windows program is judged when Wine opens it, and
// `cat eicar.com` is refused, not killed). A detection denies the exec or
// open with EPERM and writes "Process Block". Clean verdicts stay in the
// kernel as ignore marks until the file changes. A verdict that takes
// longer than the allowed wait lets the process go on and, when it comes
// out detected, ends that process through the pidfd taken while it waited.
//
// Needs the kernel's permission events (root on Linux); Start says why not
// otherwise. Executing from memory (memfd) and files over the configured
// size are not judged before they run.
//
// Threading: the listener's reading thread sorts events and never blocks;
// verdicts run on `judge_pool_` and quick looks at a file's first bytes on
// `sniff_pool_`, so one slow file delays nothing else. The counters are
// atomic; nothing else is shared after Start.
#ifndef ZUVO_PROTECT_EXEC_GUARD_H_
#define ZUVO_PROTECT_EXEC_GUARD_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/worker_pool.h"
#include "engine/verdict.h"
#include "platform/permission_events.h"
#include "processes/process_scope.h"

namespace zuvo::protect {

class ExecGuard {
 public:
  struct Deps {
    ConfigStore& config;
    EventLog& log;
    std::function<engine::Verdict(const std::string&)> safe_scan_engine;
    std::function<bool(const std::string&)> is_in_whitelist;
    std::function<void(const std::string&)> cloud_check;
    ProcessScope scope;  // empty: every process
    // Mount points whose mounts are watched (tests: a mount of their own);
    // empty: every file system that can hold programs, whole.
    std::vector<std::string> mounts;
    // How long a process may wait for its verdict before it goes on.
    std::chrono::milliseconds answer_within = std::chrono::seconds(1);
  };

  static constexpr size_t kJudgeThreads = 16;
  static constexpr size_t kSniffThreads = 4;
  // Ignore marks for files that are neither programs nor of a listed
  // extension: each keeps an inode in memory, so they are capped.
  static constexpr uint64_t kMaxPlainMarks = 16384;

  // Nothing, with `error`, when the kernel gives no permission events to us
  // or no mount could be watched.
  static std::unique_ptr<ExecGuard> Start(Deps deps, std::string* error);
  // Allows what waits and ends the watch; no verdict acts after it returns.
  ~ExecGuard();
  ExecGuard(const ExecGuard&) = delete;
  ExecGuard& operator=(const ExecGuard&) = delete;

  // What the watch covers, for the status view: the file systems or mounts.
  const std::vector<std::string>& watched() const { return watched_; }

  struct Counters {
    uint64_t judged = 0;      // verdicts asked for
    uint64_t denied = 0;      // execs and opens refused
    uint64_t ended_late = 0;  // processes ended after they were let go
    uint64_t too_large = 0;   // files over the size limit, let through unjudged
  };
  Counters counters() const;

 private:
  explicit ExecGuard(Deps deps);
  void OnEvent(platform::PermissionEvent event);
  void Sniff(platform::PermissionEvent event);
  void Judge(platform::PermissionEvent event, bool library);
  void AllowPlain(platform::PermissionEvent& event);
  bool ListedExtension(const std::string& path) const;

  Deps deps_;
  std::vector<std::string> watched_;
  std::unique_ptr<WorkerPool> judge_pool_;
  std::unique_ptr<WorkerPool> sniff_pool_;
  std::unique_ptr<platform::PermissionListener> listener_;  // last: shut down first
  // Programs whose start is being judged, by process: the open that
  // follows an exec let go by the watchdog is the same file, judged once.
  std::mutex starting_mutex_;
  std::set<std::pair<uint32_t, platform::PermissionEvent::FileId>> starting_;
  std::atomic<uint64_t> plain_marks_{0};
  std::atomic<uint64_t> judged_{0};
  std::atomic<uint64_t> denied_{0};
  std::atomic<uint64_t> ended_late_{0};
  std::atomic<uint64_t> too_large_{0};
};

}  // namespace zuvo::protect

#endif  // ZUVO_PROTECT_EXEC_GUARD_H_
