#include "scan/file_enumerator.h"

#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "platform/filesystem.h"

namespace zuvo {

bool _is_reparse_point(const std::string& path) { return platform::IsReparsePoint(path); }

FileEnumerator::FileEnumerator(Json targets) : targets_(std::move(targets)) {
  if (targets_.is_array()) cursors_.push_back({&targets_});
}

void FileEnumerator::OpenFolder(std::string folder) {
  reader_ = platform::DirReader::Open(folder);
  reading_ = std::move(folder);
  pending_.clear();
}

bool FileEnumerator::Next(FoundFile* file) {
  for (;;) {
    if (reader_) {
      platform::DirEntry entry;
      if (reader_->Next(&entry)) {
        if (!entry.is_dir) {
          *file = {JoinPath(reading_, entry.name), false};
          return true;
        }
        if (!entry.is_reparse) pending_.push_back(std::move(entry.name));
        continue;
      }
      reader_.reset();
      if (!pending_.empty()) levels_.push_back({std::move(reading_), std::move(pending_), 0});
      pending_ = {};
      continue;
    }
    if (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next < level.subfolders.size()) {
        std::string folder = JoinPath(level.folder, level.subfolders[level.next++]);
        // A folder replaced by a link since it was listed is not entered.
        if (!_is_reparse_point(folder)) OpenFolder(std::move(folder));
        continue;
      }
      levels_.pop_back();
      continue;
    }
    if (!NextTarget(file)) return false;
    if (!file->path.empty()) return true;
  }
}

// Takes the next named target: a file comes back in `file`; a folder starts
// a walk (and `file` comes back with an empty path); false when no target
// is left.
bool FileEnumerator::NextTarget(FoundFile* file) {
  const Json* target = nullptr;
  if (targets_.is_string()) {
    if (single_done_) return false;
    single_done_ = true;
    target = &targets_;
  } else {
    while (!cursors_.empty()) {
      TargetCursor& cursor = cursors_.back();
      if (cursor.next >= cursor.list->size()) {
        cursors_.pop_back();
        continue;
      }
      const Json& item = (*cursor.list)[cursor.next++];
      if (item.is_array()) {
        cursors_.push_back({&item});
        continue;
      }
      target = &item;
      break;
    }
    if (!target) return false;
  }
  *file = {std::string(), true};
  if (!target->is_string()) return true;
  auto path = NormPath(target->get<std::string>());
  if (!path) return true;
  std::error_code ec;
  auto status = std::filesystem::status(platform::ToFsPath(*path), ec);
  if (ec) return true;
  if (std::filesystem::is_directory(status)) {
    OpenFolder(*path);
  } else if (std::filesystem::is_regular_file(status)) {
    file->path = *path;
  }
  return true;
}

}  // namespace zuvo
