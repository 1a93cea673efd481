// Reading folders one entry at a time, so a walk over a whole drive never
// holds more than the folder names still to visit; folders held open so
// that what is below them is reached at any depth; the attributes that tell
// a walk not to follow an entry; and the roots of the drives.
#ifndef ZUVO_PLATFORM_DIRECTORY_H_
#define ZUVO_PLATFORM_DIRECTORY_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

namespace zuvo::platform {

// Linux leaves out pipes, sockets, devices and links to them or to
// nothing: only folders and regular files (or links to them) are listed.
struct DirEntry {
  std::string name;
  bool is_dir = false;
  // A symbolic link, a junction or anything else with the reparse-point
  // attribute (its own, not its target's). On Linux also a folder on which
  // a file system is mounted, a bind mount included: that is what a mounted
  // folder is on Windows.
  bool is_reparse = false;
  // Only another name for something elsewhere: a symbolic link or junction
  // (a name-surrogate reparse point on Windows). Unlike is_reparse, not set
  // for files that are merely stored differently (compressed system files,
  // deduplicated or cloud files on Windows): those are real files here.
  bool is_link = false;
};

class DirReader {
 public:
  // Nothing when the folder cannot be listed.
  static std::unique_ptr<DirReader> Open(std::string_view folder);
  virtual ~DirReader() = default;
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;
  // The next entry ("." and ".." left out); false at the end or on error.
  virtual bool Next(DirEntry* entry) = 0;
  // Why the listing stopped early; empty when it reached the end.
  const std::string& error() const { return error_; }

 protected:
  DirReader() = default;
  std::string error_;
};

// A folder held open, so that the folders below it are opened from it and
// not by their full paths: on Linux a descriptor, which reaches any depth
// (whole paths stop at PATH_MAX); on Windows the extended-length path.
class FolderHandle {
 public:
  enum class Outcome {
    kOpened,
    kNotFollowed,  // a link, reparse point or mount point: not entered
    kNotAFolder,   // nothing there, or not a folder (any more)
    kFailed,       // there but could not be opened
  };

  // The folder at `path`, through a link if it is one (a walk's root is
  // entered whatever it is). Nothing unless `*outcome` is kOpened; `error`
  // then says why.
  static std::unique_ptr<FolderHandle> Open(std::string_view path, Outcome* outcome,
                                            std::string* error);
  virtual ~FolderHandle() = default;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // Its subfolder `name` (whose full path is `path`), never through a link
  // or reparse point nor onto another file system, whatever it has become
  // since it was listed.
  virtual std::unique_ptr<FolderHandle> OpenChild(const std::string& name, std::string_view path,
                                                  Outcome* outcome, std::string* error) const = 0;
  // Its entries; nothing when it cannot be listed (`error` says why).
  virtual std::unique_ptr<DirReader> List(std::string* error) const = 0;

  // Acting on a folder another user may change (root cleaning a user's
  // temporary files, say): the folder `path`, reached from `root` one name
  // at a time without following any link below `root` (which is opened as
  // given: a folder the program was configured with). `path` must be `root`
  // or lie below it; an empty `root` is the file system's root, so no link
  // anywhere on the path is followed. kNotFollowed names the link met. On
  // Linux the system's own links are the exception (/bin to usr/bin): a link
  // owned by root or this user, in a folder of theirs that no one else may
  // write, is followed, since no other user can make or change it.
  static std::unique_ptr<FolderHandle> OpenWithoutLinks(std::string_view path,
                                                        std::string_view root, Outcome* outcome,
                                                        std::string* error);

  // What the entry `name` itself is (a link is not followed).
  struct Facts {
    FileIdentity identity;
    bool is_file = false;  // a regular file
    bool is_dir = false;
    bool is_link = false;  // a symbolic link (on Windows any reparse point)
    uint64_t size = 0;
  };
  virtual std::optional<Facts> Inspect(const std::string& name) const = 0;
  // Deletes the entry `name` relative to this folder: a regular file, or a
  // link itself (never what it names), never a folder. With `expected`, only
  // while the entry is still that file (it was listed or judged as it).
  // Windows clears a read-only attribute first and deletes by handle.
  virtual bool RemoveFile(const std::string& name, const std::optional<FileIdentity>& expected,
                          std::string* error) const = 0;
  // Deletes the subfolder `name` when it is empty (a link: the link).
  virtual bool RemoveEmptyFolder(const std::string& name) const = 0;
  // The content of the regular file `name`, at most `limit` bytes; nothing
  // for a link, a folder, anything larger or a failure.
  virtual std::optional<std::string> ReadFile(const std::string& name, size_t limit,
                                              std::string* error) const = 0;
  // Replaces (or creates) the file `name` with `content`: written to a
  // temporary of this folder and renamed over the name, which replaces a
  // link rather than writing through it. A file replaced keeps its owner
  // and mode; a new one is readable by its owner alone when `owner_only`.
  // With `expected`, only while the entry is still that file.
  virtual bool WriteFile(const std::string& name, std::string_view content,
                         const std::optional<FileIdentity>& expected, bool owner_only,
                         std::string* error) const = 0;
  // A symbolic link `name` to `target`; false when it exists or fails.
  virtual bool MakeLink(const std::string& target, const std::string& name) const = 0;
  // Its subfolder `name`, made when missing; never through a link.
  virtual std::unique_ptr<FolderHandle> OpenOrMakeChild(const std::string& name, Outcome* outcome,
                                                        std::string* error) const = 0;

 protected:
  FolderHandle() = default;
};

// The path's own attributes (links not followed) make it a reparse point
// in the sense of DirEntry::is_reparse. False on any error.
// Like every call here on Windows, it reaches paths longer than MAX_PATH.
bool IsReparsePoint(std::string_view path);

// The drives a user would scan whole: on Windows each existing root "A:/"
// to "Z:/"; on Linux the mount points of real file systems (block devices
// and network or overlay file systems, not /proc, /sys, tmpfs and the
// like), one per file system.
std::vector<std::string> DriveRoots();

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_DIRECTORY_H_
