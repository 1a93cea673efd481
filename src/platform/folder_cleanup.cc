#include "platform/folder_cleanup.h"

#include <vector>

#include "platform/path_rules.h"

namespace zuvo::platform {
namespace {

// True when something was deleted at or below `folder`.
bool CleanLevel(const FolderHandle& folder, const std::string& path, const CleanupOptions& options,
                int depth, CleanupResult* result) {
  std::unique_ptr<DirReader> reader = folder.List(nullptr);
  if (!reader) return false;
  // Names first: deleting while listing may make the listing skip entries.
  std::vector<DirEntry> entries;
  DirEntry entry;
  while (reader->Next(&entry)) entries.push_back(entry);
  reader.reset();
  bool deleted = false;
  for (const DirEntry& e : entries) {
    std::string child = NativePathRules::Join(path, e.name);
    std::optional<FolderHandle::Facts> facts = folder.Inspect(e.name);
    if (!facts) continue;
    if (facts->is_link) {
      if (options.links_too && folder.RemoveFile(e.name, facts->identity, nullptr)) deleted = true;
      continue;
    }
    if (facts->is_dir) {
      if (depth >= options.max_depth) continue;
      FolderHandle::Outcome outcome;
      std::unique_ptr<FolderHandle> sub = folder.OpenChild(e.name, child, &outcome, nullptr);
      if (!sub) continue;
      bool below = CleanLevel(*sub, child, options, depth + 1, result);
      sub.reset();
      if ((below || options.every_empty_folder) && folder.RemoveEmptyFolder(e.name)) {
        deleted = true;
      }
      deleted = deleted || below;
      continue;
    }
    if (!facts->is_file || (options.take && !options.take(child))) continue;
    if (folder.RemoveFile(e.name, facts->identity, nullptr)) {
      result->bytes += static_cast<int64_t>(facts->size);
      deleted = true;
    } else {
      ++result->failed;
    }
  }
  return deleted;
}

}  // namespace

CleanupResult DeleteFilesBelow(const FolderHandle& folder, const std::string& path,
                               const CleanupOptions& options) {
  CleanupResult result;
  CleanLevel(folder, path, options, 0, &result);
  return result;
}

}  // namespace zuvo::platform
