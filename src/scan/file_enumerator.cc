#include "scan/file_enumerator.h"

#include "core/paths.h"
#include "platform/filesystem.h"

namespace zuvo {

FileEnumerator::FileEnumerator(Json targets) : targets_(std::move(targets)) {
  if (targets_.is_array()) cursors_.push_back({&targets_});
}

bool FileEnumerator::Next(FoundFile* file) {
  for (;;) {
    if (walker_) {
      platform::WalkItem item;
      if (walker_->Next(&item)) {
        *file = {std::move(item.path), false, std::move(item.error)};
        return true;
      }
      walker_.reset();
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
  *file = {std::string(), true, std::string()};
  if (!target->is_string()) return true;
  auto path = NormPath(target->get<std::string>());
  if (!path) return true;
  if (platform::IsDirectory(*path)) {
    walker_ = std::make_unique<platform::FolderWalker>(*path);
  } else if (platform::IsRegularFile(*path)) {
    file->path = *path;
  }
  return true;
}

}  // namespace zuvo
