// Quarantine by byte-range locks: the program keeps every quarantined file
// open and locked over its whole content while the file is listed and the
// program runs; on Linux the file also stays stripped of its mode while the
// program is closed, until it leaves the list. This is the lock table (`virus_lock`), `lock_file`
// and the relock pass.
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
//
// A lock belongs to the file it locked, not to its name: a quarantined file
// that is renamed or moved (its folder renamed, say) stays locked under the
// path it was locked as, and Moved() tells where it is now. A file that
// appears at that path afterwards is a different file and is not locked in
// its place. Links are never followed: a quarantined link, or a path with a
// linked folder on it, locks nothing.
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

  // Gives back what an earlier run left locked (Linux modes), except the
  // files `quarantine` still lists (their path or where they were seen
  // moved to, or a listed folder above them): those stay unusable until
  // the relock pass locks them again or they leave the list. Failures are
  // logged as "lock_file" warnings.
  void RecoverLeftovers(const Json& quarantine);
  void RecoverLeftovers() { RecoverLeftovers(Json::array()); }

  // Locks `target_path` (a file, or every file beneath a folder) or releases
  // every lock on it or beneath it. Failures are logged unless `quiet`.
  void lock_file(const std::string& target_path, bool lock, bool quiet = false);

  // Locks the one file at `path` only if it is still the file `judged`
  // (device and inode, reached without links): what a protection judged by
  // path is never what it locks after a swap. True once it is locked (now,
  // or already under this path); false with the reason, and nothing held,
  // when it cannot be (a running program's image: "Text file busy").
  bool LockJudged(const std::string& path, const platform::FileIdentity& judged,
                  std::string* error);

  // One relock pass over a copy of the quarantine list, taken by
  // `quarantine_copy` (never called with this object's lock held): locks every listed file (or file
  // beneath a listed folder) that is not locked, and drops locks whose file was deleted so a new
  // file at the path is locked (opened without following links). Locks of moved files stay and
  // are noted for Moved(). Quiet; a failure ends the pass. A release made after the copy was taken
  // also ends it, so a file just taken out of the quarantine is never locked from a stale copy.
  void RelockPass(const std::function<Json()>& quarantine_copy);
  void RelockPass(const Json& quarantine) {
    RelockPass([&] { return quarantine; });
  }
  // The relock loop: a pass at once and then every relock period, until
  // `stop` is asked for.
  void RunRelockLoop(const StopSignal& stop, const std::function<Json()>& quarantine_copy);

  // Releases every lock: unlocks, closes, gives Linux modes back.
  void ReleaseAll();
  // Shutdown: lets go of every lock without giving the files back (on
  // Linux they stay mode 000 and immutable while the program is closed) and
  // takes no new one. The next start's RecoverLeftovers keeps them so.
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
  // Locked files no longer at the path they were locked under, as of the
  // last relock pass: that path, and where the file is now (empty when the
  // system cannot tell).
  struct MovedFile {
    std::string key;
    std::string now;
  };
  std::vector<MovedFile> Moved() const;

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
    bool moved = false;  // no longer at `key` (still locked)
    std::string now;     // where it went, when known
  };
  // A path held released by ScopedReleases: how many, and the files to lock
  // again when the last one ends.
  struct ReleaseMark {
    int holders = 0;
    std::vector<std::pair<std::string, std::string>> relock;  // (form, path)
  };

  void LockLocked(const std::string& target_path, bool quiet);
  // `for_reading`: moved files stay locked, since a reader of the path
  // would not reach them and they could not be locked again by it.
  std::vector<std::string> ReleaseLocked(const std::string& form, bool quiet,
                                         bool for_reading = false);
  ReleaseMark* CoveringMark(const std::string& form);
  void NoteMovesLocked();
  // Whether the file at `path` is one this table holds, under any key.
  bool HeldByIdentityLocked(const std::string& path) const;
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
