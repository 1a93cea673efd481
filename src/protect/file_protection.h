// File protection: watches the user's profile tree and judges each file
// that is written, created or given a new name there; a detected file is
// quarantined (locked, then listed) and blocked in the log. Nothing is
// deleted and the writer is not touched. Only the profile user's own files
// are locked: another user's file met there (through a hard link, say) is
// reported and left alone, and a link is never judged or locked through.
//
// Threading: one watch thread at a time (Start/Stop from any thread but
// the pool's); each batch of changes the watch reports becomes a task on the
// shared protection pool, which judges the files that qualify. Stop closes the watch, which ends a
// pending wait at once; tasks still queued then do nothing, those running finish.
// Where the system allows it, a run also owns an OpenGuard (its own judging
// threads) that holds reads and runs in the profile until their verdict;
// the end of the run lets every held one go and removes every mark.
#ifndef ZUVO_PROTECT_FILE_PROTECTION_H_
#define ZUVO_PROTECT_FILE_PROTECTION_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/suffix_settings.h"
#include "core/worker_pool.h"
#include "engine/verdict.h"
#include "platform/change_watch.h"
#include "platform/file_lock.h"
#include "protect/open_guard.h"
#include "protect/protection_runner.h"

namespace zuvo::protect {

class FileProtection {
 public:
  struct Deps {
    ConfigStore& config;
    EventLog& log;
    WorkerPool& pool;       // the protection pool, shared with network protection
    std::string path_user;  // the watched folder
    std::string path_temp;  // the temporary folder (for the _mei rule)
    std::function<engine::Verdict(const std::string&)> safe_scan_engine;
    std::function<bool(const std::string&)> is_in_whitelist;
    std::function<void(const std::string&)> cloud_check;
    std::function<bool(const std::string&)> is_quarantined;  // the lock table holds it
    // Locks and lists the file, under its detection name, while it is still
    // the one judged: 1 when this call quarantined it, 0 when it was
    // already, -1 with the reason when it could not be locked (then it is
    // not listed).
    std::function<int(const std::string& path, const platform::FileIdentity& judged,
                      const std::string& label, std::string* error)>
        quarantine_add;
  };

  struct Options {
    platform::ChangeWatchOptions watch;
    // The walks after a lost batch of changes (for what changed meanwhile)
    // and over a folder moved in: files looked at and files queued, at most.
    size_t recovery_visits = 1'000'000;
    size_t recovery_queued = 100'000;
    // Where the system allows it (Linux as root), reads and runs of files
    // in the profile that have no verdict since their last change wait for
    // one (see OpenGuard).
    bool hold_opens = true;
    // Tests: runs on the watch thread before each wait.
    std::function<void()> before_wait;
  };

  explicit FileProtection(Deps deps);
  FileProtection(Deps deps, Options options);
  FileProtection(const FileProtection&) = delete;
  FileProtection& operator=(const FileProtection&) = delete;
  ~FileProtection();

  // Starts the watch thread; false when the watch cannot be set up. True
  // and nothing more while one runs.
  bool Start();
  void Stop();
  bool running() const;
  // The change source while running; empty otherwise.
  std::string source() const;
  // Whether reads and runs in the profile wait for their verdict (while
  // running).
  bool holding_opens() const;

  // The task for one changed file: waits a moment for content if it has
  // none yet, then judges it (public for tests).
  void HandleNewFile(const std::string& file_path);

 private:
  // What queued tasks share with the component: they check it before
  // touching the component, which may be stopped or gone by then.
  struct TaskGate {
    std::mutex mutex;
    std::condition_variable idle;
    uint64_t generation = 0;  // the run whose tasks may still act
    bool open = false;
    int running = 0;
  };

  // A changed path, and whether it may name a folder (made or moved in).
  struct Change {
    std::string path;
    bool may_be_folder = false;
  };
  // Before the watch thread starts: opens the watch. False when it cannot.
  bool Prepare();
  void CloseGate();
  // The watch thread's loop: gathers changes until the run ends.
  void Run(ProtectionRunner::Run& run);
  // What the open guard of the run `generation` calls back.
  OpenGuard::Deps GuardDeps(uint64_t generation);
  // Ends the run's hold on reads and runs: every held one goes on and
  // every mark goes.
  void ReleaseGuard();
  // One pool task for the batch: each change that qualifies is judged.
  void SubmitBatch(std::vector<Change> changes, uint64_t generation);
  // Runs `task` on the pool unless the run `generation` has ended by then.
  void RunGated(uint64_t generation, std::function<void(TaskGate&)> task);
  void JudgeBatch(const std::vector<Change>& changes, uint64_t generation, TaskGate& gate);
  // Queues the files below `folder` written since `since` (file clock;
  // INT64_MIN for all of them), within the walk limits of Options.
  void Walk(const std::string& folder, int64_t since, uint64_t generation);
  // `suffixes`: the extension settings, read once for a batch.
  bool Qualifies(const std::string& path, const SuffixSettings& suffixes) const;
  // Judges a file that has content; quarantines and logs a detection.
  void Judge(const std::string& file_path);

  Deps deps_;
  Options options_;
  std::string temp_prefix_;  // case-folded, with its trailing separator
  // The profile's owner as the run found it; empty where the system gives
  // no number (then no file is refused for its owner).
  std::optional<uint64_t> profile_owner_;
  std::shared_ptr<TaskGate> gate_;

  // Guards the members below; never held while waiting for changes.
  mutable std::mutex mutex_;
  std::unique_ptr<platform::ChangeWatch> watch_;  // the open watch, while running
  std::unique_ptr<OpenGuard> guard_;              // while running, where allowed
  platform::ChangeWatchOptions watch_options_;    // the run's, with the guard's hook
  std::string source_;
  uint64_t generation_ = 0;  // of the run the watch thread serves
  bool announce_ = false;    // a run was prepared and not yet logged

  // Paths being judged: a second verdict of one file waits for the first
  // (which may quarantine it), never runs beside it.
  std::mutex judging_mutex_;
  std::condition_variable judging_done_;
  std::set<std::string> judging_;
  // Detections reported as not quarantined (path, device, inode): each is
  // warned about once, not at every read that is refused.
  std::set<std::tuple<std::string, uint64_t, uint64_t>> reported_;

  ProtectionRunner runner_;  // last: its loop uses the members above
};

}  // namespace zuvo::protect

#endif  // ZUVO_PROTECT_FILE_PROTECTION_H_
