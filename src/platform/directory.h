// Reading folders one entry at a time, so a walk over a whole drive never
// holds more than the folder names still to visit; the attributes that tell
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

 protected:
  DirReader() = default;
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
