// Quarantine by byte-range locks: the program keeps every quarantined file
// open and locked over its whole content while the file is listed and the
// program runs. This is the lock table (`virus_lock`), `lock_file` and the
// relock pass.
//
// Reading a quarantined file (scans, hashing, cloud upload, deletion,
// extraction): never call lock_file(path, false) and lock_file(path, true)
// around the read yourself; hold a ScopedRelease instead:
//
//   {
//     QuarantineLocks::ScopedRelease released(locks, path);
//     ... read, upload or delete the file ...
//   }  // locked again here if it was locked before (and still exists)
//
// While any ScopedRelease covers a path (the same file, by comparison form,
// or a folder above it) neither the relock pass nor any other lock_file call
// locks it; a lock asked for in the meantime is taken when the last covering
// ScopedRelease ends. A release of the path (the user takes it out of the
// quarantine) cancels the re-lock. ScopedRelease is cheap for files that are
// not locked, so scans may wrap every file in one. Call Dismiss() after a
// successful deletion when nothing should be re-locked.
#ifndef ZUVO_LISTS_QUARANTINE_LOCKS_H_
#define ZUVO_LISTS_QUARANTINE_LOCKS_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/json.h"
#include "core/stop_signal.h"
#include "platform/file_lock.h"

namespace zuvo {

class QuarantineLocks {
 public:
  struct Timing {
    int attempts = 5;
    std::chrono::milliseconds retry_wait{100};
    std::chrono::milliseconds relock_period{5000};
  };

  // The table is guarded by this object's own lock, held only inside its
  // methods; log entries are written while it is held (the log never calls
  // back).
  QuarantineLocks(EventLog& log, std::unique_ptr<platform::FileLocker> locker, Timing timing);
  QuarantineLocks(EventLog& log, std::unique_ptr<platform::FileLocker> locker)
      : QuarantineLocks(log, std::move(locker), Timing{}) {}
  ~QuarantineLocks();
  QuarantineLocks(const QuarantineLocks&) = delete;
  QuarantineLocks& operator=(const QuarantineLocks&) = delete;

  // Gives back what an earlier run that crashed left locked (Linux modes).
  // Failures are logged as "lock_file" warnings.
  void RecoverLeftovers();

  // Locks `target_path` (a file, or every file beneath a folder) or releases
  // every lock on it or beneath it. Failures are logged unless `quiet`.
  void lock_file(const std::string& target_path, bool lock, bool quiet = false);

  // One relock pass over a copy of the quarantine list, taken by
  // `quarantine_copy` (never called with this object's lock held): locks every listed file (or file
  // beneath a listed folder) that is not locked, and drops locks whose file was deleted, moved or
  // replaced so the new file is locked. Quiet; a failure ends the pass. A release made after the
  // copy was taken also ends it, so a file just taken out of the quarantine is never locked from a
  // stale copy.
  void RelockPass(const std::function<Json()>& quarantine_copy);
  void RelockPass(const Json& quarantine) {
    RelockPass([&] { return quarantine; });
  }
  // The relock loop: a pass at once and then every relock period, until
  // `stop` is asked for.
  void RunRelockLoop(const StopSignal& stop, const std::function<Json()>& quarantine_copy);

  // Releases every lock: unlocks, closes, gives Linux modes back.
  void ReleaseAll();
  // Shutdown: releases every lock and takes no new one, so a relock pass
  // still running cannot lock a file again before the process ends.
  void Shutdown();

  // The table, for tests and status.
  std::vector<std::string> Keys() const;
  size_t size() const;
  // The locked length of the file locked under exactly this path text.
  std::optional<uint64_t> LockedLength(const std::string& path) const;
  // A held lock on this path (same comparison form).
  bool IsLocked(const std::string& path) const;
  // A held lock on this path or on a file beneath it.
  bool IsLockedAtOrBelow(const std::string& path) const;

  class ScopedRelease {
   public:
    ScopedRelease(QuarantineLocks& locks, std::string path);
    ~ScopedRelease();
    ScopedRelease(const ScopedRelease&) = delete;
    ScopedRelease& operator=(const ScopedRelease&) = delete;
    // Whether a lock was released for this scope.
    bool released() const { return released_; }
    // Nothing this scope released is locked again (the file was deleted).
    void Dismiss();

   private:
    QuarantineLocks& locks_;
    std::string form_;
    bool released_ = false;
  };

 private:
  struct Held {
    std::string key;  // the path text it was locked under
    std::unique_ptr<platform::FileLock> lock;
  };
  // A path held released by ScopedReleases: how many, and the files to lock
  // again when the last one ends.
  struct ReleaseMark {
    int holders = 0;
    std::vector<std::pair<std::string, std::string>> relock;  // (form, path)
  };

  void LockLocked(const std::string& target_path, bool quiet);
  std::vector<std::string> ReleaseLocked(const std::string& form, bool quiet);
  ReleaseMark* CoveringMark(const std::string& form);
  void DropStaleLocked();
  void ReleaseAllLocked();

  mutable std::mutex mutex_;
  EventLog& log_;
  std::unique_ptr<platform::FileLocker> locker_;
  const Timing timing_;
  std::map<std::string, Held> table_;            // by comparison form, so folders are ranges
  std::map<std::string, ReleaseMark> released_;  // by comparison form
  bool shut_down_ = false;
  uint64_t releases_ = 0;  // lock_file releases so far
};

}  // namespace zuvo

#endif  // ZUVO_LISTS_QUARANTINE_LOCKS_H_
