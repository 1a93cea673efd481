// Folders whose files no other process may change while driver protection
// runs. On Linux the kernel enforces it with the immutable flag on every
// folder and file below them (a write, truncation, rename, unlink or link of
// a flagged entry fails for every process, by any route); the filter service
// sets the flags, and the program lifts them around its own changes. On
// Windows the minifilter guards and these functions do nothing.
//
// Threading: all functions may be called from any thread; the program's own
// changes below guarded folders are done one at a time.
#ifndef ZUVO_PLATFORM_GUARDED_FILES_H_
#define ZUVO_PLATFORM_GUARDED_FILES_H_

#include <string>
#include <string_view>
#include <vector>

namespace zuvo::platform {

// Flags `folders` with their subfolders and files (links are neither
// followed nor flagged). What was flagged before is written to `record`
// first, so that ReleaseGuardedFolders leaves it flagged (the quarantine's
// files); a record left by an earlier run is kept as it is. False with the
// reason when a folder cannot be flagged.
bool FlagGuardedFolders(const std::vector<std::string>& folders, const std::string& record,
                        std::string* error);
// Clears the flag below `folders` on everything `record` does not list, and
// removes `record`. Nothing when there is no record (nothing was flagged).
void ReleaseGuardedFolders(const std::vector<std::string>& folders, const std::string& record);

// The folders whose flags the program's own changes lift (empty: none).
void SetOwnGuardedFolders(std::vector<std::string> folders);

// Held around one of the program's own changes of `path` (a file, or a
// folder made or removed): when its folder lies below an own guarded folder
// and is flagged, the folder's and the file's flags are lifted until the
// last holder for that folder goes; the file then at `path` and the folder
// are flagged again.
class OwnChange {
 public:
  explicit OwnChange(std::string_view path);
  ~OwnChange();
  OwnChange(const OwnChange&) = delete;
  OwnChange& operator=(const OwnChange&) = delete;

 private:
  std::string path_;
  std::string folder_;
  bool active_ = false;
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_GUARDED_FILES_H_
