// Process protection. Where the kernel asks us first (Linux as root, through
// ExecGuard) every program and library is judged before it runs and a
// detected one never starts. Elsewhere every process that starts while it
// runs is met after its start (frozen meanwhile on Windows when
// `suspend_switch` is on; never on Linux, where a stop is seen by the
// parent shell's job control) and its image and mapped modules are judged.
// Either way the files its command line names are judged, and the process
// is ended for one only when it is a program that runs what it is given
// (a shell with a script, an interpreter, wine...): one that merely names
// a file (cat, ls, rm) is left alone.
//
// Threading: one finder thread polls the process list every 0.1 s (and, on
// Linux as root, a second one takes exec events from the kernel so new
// programs are met at once), both run by a ProtectionRunner; checks run on
// `proc_pool`. `mutex_` guards the
// known processes and the frozen set and is held only for those, never
// while a file is judged. ExecGuard has threads of its own.
#ifndef ZUVO_PROTECT_PROCESS_PROTECTION_H_
#define ZUVO_PROTECT_PROCESS_PROTECTION_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/worker_pool.h"
#include "engine/verdict.h"
#include "platform/process.h"
#include "platform/process_events.h"
#include "processes/process_scope.h"
#include "protect/exec_guard.h"
#include "protect/protection_runner.h"

namespace zuvo::protect {

class ProcessProtection {
 public:
  struct Deps {
    ConfigStore& config;
    EventLog& log;
    std::string file_zuvo;    // our own executable: its "-scan" starts are left alone
    std::string path_system;  // modules under it are not judged
    std::function<engine::Verdict(const std::string&)> safe_scan_engine;
    std::function<bool(const std::string&)> is_in_whitelist;
    std::function<void(const std::string&)> cloud_check;
    ProcessScope scope;  // empty: every process
    // Past this a frozen process goes on running while its check finishes.
    std::chrono::milliseconds max_freeze = std::chrono::seconds(15);
    // Whether to take the kernel's exec events where there are any.
    bool use_process_events = true;
    // Whether to judge programs before they run where the kernel asks us.
    // Off unless asked for: with no `guard_mounts` it watches every file
    // system of the machine.
    bool use_permission_events = false;
    // Where the kernel asks (tests: a mount of their own); empty: every
    // file system that can hold programs.
    std::vector<std::string> guard_mounts;
    std::chrono::milliseconds answer_within = std::chrono::seconds(1);
  };

  static constexpr size_t kPoolThreads = 16;
  static constexpr std::chrono::milliseconds kPollPeriod{100};

  explicit ProcessProtection(Deps deps);
  ProcessProtection(const ProcessProtection&) = delete;
  ProcessProtection& operator=(const ProcessProtection&) = delete;
  ~ProcessProtection();

  // Takes the baseline of running processes and starts watching; true when
  // running (also when it already was). Watching ends by itself once
  // `process_switch` reads false.
  bool Start();
  // Ends the watch, lets running checks end and continues every process
  // still frozen. No verdict comes after it returns.
  void Stop();
  // `suspend_switch` turned off: every frozen process goes on now.
  void ResumeAll();
  bool running() const;
  // What finds new processes: "poll" or "poll+proc connector", after
  // "permission events+" when programs are judged before they run; empty
  // before the first Start.
  std::string source() const;
  // Whether programs are judged before they run (permission events), and
  // why not when they are not.
  bool judges_before_start() const;
  std::string before_start_error() const;
  // How it works now, for the status view: {"running", "judged":
  // "before_start" | "after_start", "source", "can_hold", "not_covered":
  // what is not judged before it runs, "watched": the file systems or
  // mounts the kernel asks us about, "reason": why programs are not judged
  // before they run}.
  Json mode() const;
  // Whether a process being judged can be held (Windows with
  // `suspend_switch`); Linux never holds one.
  static constexpr bool kCanFreeze =
#if defined(_WIN32)
      true;
#else
      false;
#endif

  // One check, as a pool task runs it; `process` is open with full access
  // and frozen under `ticket` (0: not frozen). Public for the tests of the
  // steps; the finder threads are its only callers in the product.
  // True when it ended the process.
  bool handle_new_process(uint32_t pid, std::shared_ptr<platform::ProcessHandle> process,
                          uint64_t ticket, bool modules_only = false);
  // The first module mapped into `process` that is detected, or nothing.
  std::optional<std::string> scan_process_memory(uint32_t pid, platform::ProcessHandle& process);

 private:
  enum class Outcome { kPending, kPassed, kEnded };
  // What became of a check, for the second look at a process met at its exec.
  struct Check {
    std::mutex mutex;
    Outcome outcome = Outcome::kPending;
    std::shared_ptr<platform::ProcessHandle> process;
  };
  struct Known {
    std::string name;    // the snapshot's name; empty until a poll saw it
    uint64_t stamp = 0;  // when it was last handed out or updated
    // Set for a process handed out by an exec event and not yet looked at
    // again by a poll.
    std::shared_ptr<Check> by_event;
  };
  struct Frozen {
    std::shared_ptr<platform::ProcessHandle> process;
    std::chrono::steady_clock::time_point since;
  };

  // Before the finders start: the kernel's events where wanted, and the
  // baseline of what runs now. False when the switch is off.
  bool Prepare();
  // After they ended: nothing frozen, no check left running.
  void AfterStop();
  // One turn of each finder.
  void PollTurn();
  void EventTurn(ProtectionRunner::Run& run);
  void PollOnce();
  // Opens (unless `process` is given), freezes (when `suspend_switch` is
  // on) and queues one check, whose outcome goes to `check` when given.
  void Inspect(uint32_t pid, std::shared_ptr<platform::ProcessHandle> process, bool modules_only,
               std::shared_ptr<Check> check);
  // Continues the process frozen under `ticket` unless that was done.
  void Thaw(uint64_t ticket);
  void ThawOverdue();
  bool Wanted(const std::string& path, bool suffix_switch, const Json& suffix) const;
  bool UnderSystem(const std::string& path) const;
  // `content`, when given, opens the file `path` names (which may be gone).
  void Block(platform::ProcessHandle& process, uint32_t pid, const char* action,
             const std::string& path, const std::string& content = {});

  Deps deps_;
  std::vector<std::string> system_prefixes_;  // case-folded

  mutable std::mutex mutex_;
  std::map<uint32_t, Known> exist_process_;
  std::map<uint64_t, Frozen> suspended_procs_;
  std::set<uint32_t> blocked_;  // ended by us and still listed
  uint64_t next_stamp_ = 1;
  uint64_t next_ticket_ = 1;
  std::string source_;

  // Set by Prepare and put away by AfterStop, both on the caller's thread
  // under the runner's lifecycle lock; the finders use them in between.
  std::unique_ptr<WorkerPool> proc_pool_;
  std::unique_ptr<platform::ProcessEvents> events_;
  std::unique_ptr<ExecGuard> guard_;
  std::string guard_error_;                 // under mutex_
  std::vector<std::string> guard_watched_;  // under mutex_: what the kernel asks us about
  std::atomic<bool> guarded_{false};

  ProtectionRunner runner_;  // last: its loops use the members above
};

}  // namespace zuvo::protect

#endif  // ZUVO_PROTECT_PROCESS_PROTECTION_H_
