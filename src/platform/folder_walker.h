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
// of all files. Folders that cannot be listed are passed over silently.
#ifndef ZUVO_PLATFORM_FOLDER_WALKER_H_
#define ZUVO_PLATFORM_FOLDER_WALKER_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/directory.h"

namespace zuvo::platform {

class FolderWalker {
 public:
  // Paths given back are `root` joined with each file's path below it, so
  // they keep the form in which the root was given.
  explicit FolderWalker(std::string root);
  FolderWalker(const FolderWalker&) = delete;
  FolderWalker& operator=(const FolderWalker&) = delete;

  // The next file; false when there are no more.
  bool Next(std::string* path);

 private:
  struct Level {
    std::string folder;
    std::vector<std::string> subfolders;
    size_t next = 0;
  };

  void OpenFolder(std::string folder);

  std::unique_ptr<DirReader> reader_;
  std::string reading_;               // the folder reader_ lists
  std::vector<std::string> pending_;  // its subfolders found so far
  std::vector<Level> levels_;         // folders listed, with subfolders to visit
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_FOLDER_WALKER_H_
