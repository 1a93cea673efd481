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
// a journal in the state folder and flushed to disk before it is changed;
// a later start gives back whatever a crashed run left stripped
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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::platform {

// Which file a lock holds, independent of its name.
struct FileIdentity {
  uint64_t volume = 0;  // Linux: st_dev; Windows: the volume serial number
  uint64_t file = 0;    // Linux: st_ino; Windows: the file index
  bool operator==(const FileIdentity&) const = default;
};

// The message key that tells the user what a lock does on this system.
std::string_view QuarantineLockKey();

// Whether `path` or any folder on it is a symbolic link (on Windows: a
// reparse point such as a junction). False for a path that is missing
// beyond its last existing folder, when nothing met on the way was a link.
bool LinkOnPath(std::string_view path);

// The identity of what is at `path` (a link is not followed); nothing when
// it cannot be read.
std::optional<FileIdentity> IdentifyFile(std::string_view path);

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
  // its locks, left taken away. Gives the errors met (entries that could not
  // be restored are kept for the next start).
  virtual std::vector<std::string> RecoverLeftovers() = 0;
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_FILE_LOCK_H_
