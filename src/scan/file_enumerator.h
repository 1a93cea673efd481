// The files of a scan, found lazily: named files are given as they are,
// named folders are walked by the one folder walk of the program
// (platform/folder_walker.h, which says what is never entered), one entry
// at a time, so nothing like a list of all files is ever built.
#ifndef ZUVO_SCAN_FILE_ENUMERATOR_H_
#define ZUVO_SCAN_FILE_ENUMERATOR_H_

#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/folder_walker.h"

namespace zuvo {

struct FoundFile {
  std::string path;      // normalised
  bool explicit_target;  // named directly rather than found in a folder
  // Empty for a file. Otherwise `path` is a folder whose files could not be
  // reached (or not all of them), and why: a scan counts it as an error.
  std::string error;
};

class FileEnumerator {
 public:
  // `targets`: a path, or a list of paths and lists (any depth). Anything
  // else names nothing.
  explicit FileEnumerator(Json targets);
  FileEnumerator(const FileEnumerator&) = delete;
  FileEnumerator& operator=(const FileEnumerator&) = delete;

  // The next file, or folder that could not be walked; false when there
  // are no more.
  bool Next(FoundFile* file);

 private:
  struct TargetCursor {
    const Json* list;
    size_t next = 0;
  };

  bool NextTarget(FoundFile* file);

  Json targets_;
  std::vector<TargetCursor> cursors_;
  bool single_done_ = false;
  std::unique_ptr<platform::FolderWalker> walker_;  // the named folder being walked
};

}  // namespace zuvo

#endif  // ZUVO_SCAN_FILE_ENUMERATOR_H_
