#include "platform/folder_walker.h"

#include "platform/path_rules.h"

namespace zuvo::platform {

FolderWalker::FolderWalker(std::string root) {
  OpenFolder(std::move(root));
}

void FolderWalker::OpenFolder(std::string folder) {
  reader_ = DirReader::Open(folder);
  reading_ = std::move(folder);
  pending_.clear();
}

bool FolderWalker::Next(std::string* path) {
  for (;;) {
    if (reader_) {
      DirEntry entry;
      if (!reader_->Next(&entry)) {
        reader_.reset();
        if (!pending_.empty()) levels_.push_back({std::move(reading_), std::move(pending_), 0});
        pending_ = {};
        continue;
      }
      if (!entry.is_dir) {
        if (entry.is_link) continue;
        *path = NativePathRules::Join(reading_, entry.name);
        return true;
      }
      if (!entry.is_reparse) pending_.push_back(std::move(entry.name));
      continue;
    }
    if (levels_.empty()) return false;
    Level& level = levels_.back();
    if (level.next >= level.subfolders.size()) {
      levels_.pop_back();
      continue;
    }
    std::string folder = NativePathRules::Join(level.folder, level.subfolders[level.next++]);
    // A folder replaced by a link since it was listed is not entered.
    if (!IsReparsePoint(folder)) OpenFolder(std::move(folder));
  }
}

}  // namespace zuvo::platform
