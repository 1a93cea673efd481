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
