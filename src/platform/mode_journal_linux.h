// The journal of file modes taken away by quarantine locks (Linux).
//
// Each running program owns one journal file in the state folder and holds
// an exclusive lock on it for its whole life, so a journal that can be
// locked belongs to a run that has ended. A record is written and flushed to
// disk before a file's mode is changed, and a second record follows once the
// mode is back; records are JSON lines, so a line torn by a crash is skipped.
#ifndef ZUVO_PLATFORM_MODE_JOURNAL_LINUX_H_
#define ZUVO_PLATFORM_MODE_JOURNAL_LINUX_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {

struct ModeRecord {
  std::string path;
  uint64_t inode = 0;
  uint32_t mode = 0;       // the permission bits before they were taken
  bool immutable = false;  // the immutable flag may have been set as well
  uint64_t device = 0;     // 0 in records of older runs: the inode alone identifies
};

class ModeJournal {
 public:
  explicit ModeJournal(std::string folder);
  ~ModeJournal();
  ModeJournal(const ModeJournal&) = delete;
  ModeJournal& operator=(const ModeJournal&) = delete;

  // Appends the records and flushes them to disk; false (with the reason)
  // when they may not be on disk.
  bool RecordTaken(const std::vector<ModeRecord>& records, std::string* error);
  // The record still open for this file, if any: a file a crashed run left
  // stripped keeps its first original mode when it is locked again.
  std::optional<ModeRecord> Known(const std::string& path, uint64_t inode);
  // Gives back at once what an earlier run left taken from this path (its
  // record was carried over: the file was missing at start, or listed).
  void SettleCarried(const std::string& path);
  // The same for every carried record at or beneath `folder`.
  void SettleCarriedWithin(std::string_view folder);
  // Clears the immutable flag an earlier run left on the file at `path`
  // (the very file recorded, still of mode 000); the mode stays taken.
  void ClearCarriedImmutable(const std::string& path);
  // Closes the journal file without a record more, leaving it (and what it
  // holds taken) for the next start to recover; later records are refused.
  void Close();
  // Notes that a file's mode is back. Not flushed: a lost note only makes a
  // later start look at a file whose mode is already back, and leave it.
  void RecordGivenBack(const std::string& path, uint64_t inode);

  // Gives back the modes left taken by journals of runs that have ended, and
  // removes those journals. Records that cannot be applied yet (the file is
  // missing, say on a drive not attached), and those of files that
  // `keep_taken` names (still quarantined), move into this run's journal.
  std::vector<std::string> RecoverLeftovers(
      const std::function<bool(const std::string&)>& keep_taken = nullptr);

  static std::string FileNamePrefix() { return "quarantine-modes."; }

 private:
  bool EnsureOpenLocked(std::string* error);
  bool AppendLocked(const std::string& text, bool flush, std::string* error);
  void CompactIfLargeLocked();
  void RecoverJournal(const std::string& file,
                      const std::function<bool(const std::string&)>& keep_taken,
                      std::vector<std::string>* errors, std::vector<ModeRecord>* carried);
  void SettleRecords(const std::vector<ModeRecord>& records);

  const std::string folder_;
  std::mutex mutex_;
  std::string file_;  // empty until the first record
  ScopedFd fd_;
  std::map<std::pair<std::string, uint64_t>, ModeRecord> live_;
  std::set<std::pair<std::string, uint64_t>> carried_;  // records of crashed runs
  size_t lines_ = 0;
  bool closed_ = false;
};

// Gives one record's mode back, only ever to the very file recorded (same
// device and inode, reached without links). Returns true when the record is
// settled (restored, or the file at the path is another one); false with
// `error` set when it must be kept for a later try.
bool GiveModeBack(const ModeRecord& record, std::string* error);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_MODE_JOURNAL_LINUX_H_
