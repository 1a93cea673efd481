// The one walk over a folder tree, shared by page scans, zuvoscan, the
// engines' rule and model folders and the quarantine's folder release.
//
// The rule for links: the folder the caller names is walked even when it
// is itself a link or a junction, since that is what was asked for. Below
// it nothing that leads elsewhere is followed: no symbolic link, junction
// or other reparse point is entered, nor a folder on which another file
// system is mounted, so link loops cannot trap the walk and a walk of one
// drive stays on it. Links to files are not given either: the file they
// name is judged where it lives, not once more under each of its names
// (and a quarantine lock on a folder never reaches a file outside it).
//
// The walk is lazy and top-down, one entry at a time: the files of a folder
// come in the order the system lists them, then each subfolder's the same
// way. It holds only the names of the folders still to visit, never a list
// of all files, and the path it is in once.
//
// Any depth is reached: each folder is opened from its parent's handle
// (platform/directory.h), never by its whole path, which Linux refuses from
// PATH_MAX on. Folders above the walk's position stay open only while they
// still have subfolders to visit, and only the first kHeldLevels of them:
// a deeper one is let go once its next subfolder is open and reopened by
// name from the nearest held one (or the root) when its turn comes again.
// That bounds open descriptors for any tree, at some re-walking in trees
// both very deep and wide.
//
// A folder that cannot be opened or listed to the end is given as an
// unreached item (what a scan counts as an error); Next(std::string*)
// passes over them.
#ifndef ZUVO_PLATFORM_FOLDER_WALKER_H_
#define ZUVO_PLATFORM_FOLDER_WALKER_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/directory.h"

namespace zuvo::platform {

struct WalkItem {
  std::string path;
  // Empty for a file. Otherwise `path` is a folder that could not be opened
  // or listed (all or part of what is below it was not reached), and why.
  std::string error;
};

class FolderWalker {
 public:
  // Folders held open above the walk's position, at most.
  static constexpr size_t kHeldLevels = 64;

  // Paths given back are `root` joined with each file's path below it, so
  // they keep the form in which the root was given. A root that is not
  // there or not a folder gives nothing.
  explicit FolderWalker(std::string root);
  FolderWalker(const FolderWalker&) = delete;
  FolderWalker& operator=(const FolderWalker&) = delete;

  // The next file or unreached folder; false when there are no more.
  bool Next(WalkItem* item);
  // The next file; false when there are no more.
  bool Next(std::string* path);

 private:
  // A folder listed that has subfolders still to visit. Levels are the
  // chain of folders down to the one being listed.
  struct Level {
    std::unique_ptr<FolderHandle> handle;  // null once let go
    size_t path_size;                      // its path is path_'s first path_size bytes
    std::vector<std::string> subfolders;
    size_t next = 0;
  };

  void Unreached(WalkItem* item, const std::string& what, const std::string& why);
  // Opens the levels_[index] folder again by name from the nearest held
  // folder above it.
  bool Reopen(size_t index, std::string* error);

  std::string path_;                      // the folder being listed, or last entered
  std::unique_ptr<FolderHandle> folder_;  // the folder reader_ lists
  std::unique_ptr<DirReader> reader_;
  std::vector<std::string> pending_;  // its subfolders found so far
  std::vector<Level> levels_;
  bool root_failed_ = false;
  std::string root_error_;
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_FOLDER_WALKER_H_
