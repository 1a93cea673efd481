// The files of a scan, found lazily: named files are given as they are,
// folders are walked top-down one entry at a time. Links, junctions and
// other reparse points below a named folder are never entered, so a link
// loop cannot trap the walk, and nothing like a list of all files is ever
// built (the walk holds only the folder names still to visit).
#ifndef ZUVO_SCAN_FILE_ENUMERATOR_H_
#define ZUVO_SCAN_FILE_ENUMERATOR_H_

#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/directory.h"

namespace zuvo {

struct FoundFile {
  std::string path;       // normalised
  bool explicit_target;   // named directly rather than found in a folder
};

class FileEnumerator {
 public:
  // `targets`: a path, or a list of paths and lists (any depth). Anything
  // else names nothing.
  explicit FileEnumerator(Json targets);
  FileEnumerator(const FileEnumerator&) = delete;
  FileEnumerator& operator=(const FileEnumerator&) = delete;

  // The next file; false when there are no more. Folders that cannot be
  // listed are passed over silently.
  bool Next(FoundFile* file);

 private:
  struct Level {
    std::string folder;
    std::vector<std::string> subfolders;
    size_t next = 0;
  };
  struct TargetCursor {
    const Json* list;
    size_t next = 0;
  };

  bool NextTarget(FoundFile* file);
  void OpenFolder(std::string folder);

  Json targets_;
  std::vector<TargetCursor> cursors_;
  bool single_done_ = false;

  std::unique_ptr<platform::DirReader> reader_;
  std::string reading_;                 // the folder reader_ lists
  std::vector<std::string> pending_;    // its subfolders found so far
  std::vector<Level> levels_;           // folders listed, with subfolders to visit
};

// True for symbolic links, junctions and anything with the reparse-point
// attribute of its own; false on any error.
bool _is_reparse_point(const std::string& path);

}  // namespace zuvo

#endif  // ZUVO_SCAN_FILE_ENUMERATOR_H_
