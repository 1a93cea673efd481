// Exclusive byte-range locks that keep a file unusable by other programs
// while the lock is held.
//
// Windows: the file is opened for reading and writing, sharing reading and
// writing but not deletion, and bytes 0..length-1 are locked exclusively
// without waiting. Other handles can then neither read nor write those bytes,
// opens that do not share writing fail, and the file cannot be deleted or
// renamed.
//
// Linux: byte-range locks are advisory, so besides an exclusive open file
// description lock (F_OFD_SETLK) over bytes 0..length-1 the file's permission
// bits are taken away (and, where the process may, the immutable flag is
// set: then even deletion and renaming fail). The original mode is written to
// a journal in the state folder and flushed to disk before it is changed.
// The quarantine outlasts the run: a lock kept at exit (Keep), or one that
// a killed run left behind, leaves the file stripped, and a later start
// gives back only the modes of files no longer quarantined
// (RecoverLeftovers). Processes with CAP_DAC_OVERRIDE can still read.
//
// Links: a lock is only ever taken on a regular file reached without
// following any link. On Linux the path is opened one folder at a time, none
// of them a symbolic link; on Windows the file itself must not be a reparse
// point. So a quarantined path swapped for a link never turns the lock (and
// the mode change) against the file the link names.
//
// Identity: a lock stays with the file it locked (device and inode; volume
// serial and file ID on Windows), wherever that file is renamed or moved.
#ifndef ZUVO_PLATFORM_FILE_LOCK_H_
#define ZUVO_PLATFORM_FILE_LOCK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

namespace zuvo::platform {

// The message key that tells the user what a lock does on this system.
std::string_view QuarantineLockKey();

// Whether `path` or any folder on it is a symbolic link (on Windows: a
// reparse point such as a junction). False for a path that is missing
// beyond its last existing folder, when nothing met on the way was a link.
bool LinkOnPath(std::string_view path);

// One locked file: the open handle and the locked length. Destroying it
// releases the lock (ignoring errors) and closes the handle.
class FileLock {
 public:
  virtual ~FileLock() = default;
  // The locked byte count: the size when locked, or 1 for an empty file.
  virtual uint64_t length() const = 0;
  // Releases the range (and on Linux gives the mode back). The handle stays
  // open until destruction. False, with the reason, when the unlock failed.
  virtual bool Unlock(std::string* error) = 0;
  // The file this lock holds.
  virtual FileIdentity identity() const = 0;
  // Whether the file at `path` (links not followed) is still the one this
  // lock holds (false once it was deleted, renamed away or replaced).
  virtual bool StillAt(std::string_view path) const = 0;
  // Whether the file has no name left (deleted while held): nothing is
  // protected by keeping its lock.
  virtual bool Gone() const = 0;
  // Where the file is now, when the system can tell; empty otherwise. On
  // Linux the mode journal follows the file to that path, so a run that
  // ends without releasing still has the mode given back at the next start.
  virtual std::string Follow() = 0;
  // The program ends with the file still quarantined: the lock goes without
  // giving anything back. On Linux the mode stays taken (and the journal
  // keeps it for the next start); Windows releases, as its locks die with
  // the process anyway.
  virtual void Keep() = 0;
};

class FileLocker {
 public:
  // `state_folder` keeps the Linux mode journal; Windows needs no state.
  static std::unique_ptr<FileLocker> Create(const std::string& state_folder);
  virtual ~FileLocker() = default;

  // One attempt: open the existing regular file without following links,
  // read its size, lock bytes 0..length-1 without waiting. On failure gives
  // null and the reason (a link anywhere on the path is refused).
  virtual std::unique_ptr<FileLock> TryLock(std::string_view path, std::string* error) = 0;

  // Makes freshly taken locks fully effective (Linux: one flush of the
  // journal for the whole batch, then the permission bits go; a batch keeps
  // thousands of files from costing a disk flush each). Locks whose file
  // could not be made unusable are listed with the reason; the caller drops
  // them. Nothing to do on Windows.
  struct CommitFailure {
    FileLock* lock;
    std::string error;
  };
  virtual std::vector<CommitFailure> Commit(const std::vector<FileLock*>& fresh) = 0;

  // Gives back the modes that an earlier run, which ended without releasing
  // its locks, left taken away, except those of files `still_quarantined`
  // names: they stay taken, with their records carried into this run's
  // journal, until TryLock locks them again or GiveBackKept lets them go.
  // Gives the errors met (entries that could not be restored are kept for
  // the next start).
  using PathTest = std::function<bool(const std::string&)>;
  virtual std::vector<std::string> RecoverLeftovers(const PathTest& still_quarantined) = 0;
  std::vector<std::string> RecoverLeftovers() { return RecoverLeftovers(nullptr); }
  // After every lock was kept (FileLock::Keep): hands what this run left
  // taken to the next start, which may come in this very process. Linux
  // closes the journal (and so lets go of its lock on it); nothing is
  // recorded after this. Nothing to do on Windows.
  virtual void HandOver() = 0;
  // A file (or every file beneath a folder) leaves the quarantine: modes an
  // earlier run left taken there, and not locked again since, come back.
  virtual void GiveBackKept(std::string_view path) = 0;
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_FILE_LOCK_H_
