// Deleting what lies below a folder that another user may change while the
// program, perhaps as root, works in it (temporary folders, the trash): the
// walk goes by folder handle, never enters a link, junction or mount point,
// and deletes each entry relative to the folder it was found in, so no swap
// of a folder for a link makes it delete a file elsewhere.
#ifndef ZUVO_PLATFORM_FOLDER_CLEANUP_H_
#define ZUVO_PLATFORM_FOLDER_CLEANUP_H_

#include <cstdint>
#include <functional>
#include <string>

#include "platform/directory.h"

namespace zuvo::platform {

struct CleanupOptions {
  // Whether the regular file at `path` (the folder's path joined with the
  // names below it) goes; null takes every file.
  std::function<bool(const std::string& path)> take;
  // Links found below are deleted themselves (never what they name), as
  // emptying a trash does; otherwise they stay.
  bool links_too = false;
  // Subfolders left empty are deleted: all of them, or only those that
  // held a file the walk deleted.
  bool every_empty_folder = false;
  // Folders deeper than this are left alone: the walk holds one handle per
  // level.
  int max_depth = 128;
};

struct CleanupResult {
  int64_t bytes = 0;   // sizes of the deleted files, read just before
  int64_t failed = 0;  // files that were to go and stayed
};

// `folder` itself stays. `path` is its path, for the `take` test.
CleanupResult DeleteFilesBelow(const FolderHandle& folder, const std::string& path,
                               const CleanupOptions& options);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_FOLDER_CLEANUP_H_
