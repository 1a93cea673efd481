/*
 * Walks a folder tree depth first and hands out one file, or one unreachable place, per call. Each
 * folder is read to its end before its subfolders, whose names wait on a stack of levels, are
 * opened one at a time through the parent's handle. One path string is shared by all levels, each
 * of which remembers only its length. Handles far down are given up to limit how many are open,
 * and Reopen restores them on demand.
 */
#include "platform/folder_walker.h"

#include "platform/path_rules.h"

namespace zuvo::platform {

using Outcome = FolderHandle::Outcome;

// A failure cannot be returned from here, so it is stored and the first Next reports it.
FolderWalker::FolderWalker(std::string root) : path_(std::move(root)) {
  Outcome outcome;
  std::string error;
  folder_ = FolderHandle::Open(path_, &outcome, &error);
  if (folder_) reader_ = folder_->List(&error);
  // Nothing there, or a file: no folder to walk, and nothing missed.
  root_failed_ = !reader_ && outcome != Outcome::kNotAFolder;
  if (root_failed_)
    root_error_ = (folder_ ? "cannot list " : "cannot open ") + path_ + ": " + error;
}

void FolderWalker::Unreached(WalkItem* item, const std::string& what, const std::string& why) {
  item->path = what;
  item->error = why;
}

// With levels 0 to 3 and only level 1 held, asking for 3 starts at k = 2 and opens levels 2 and 3
// in turn. Only the last handle is kept; those between close on the way, so the number held does
// not creep up.
bool FolderWalker::Reopen(size_t index, std::string* error) {
  auto folder_at = [&](size_t level) {
    return std::string_view(path_).substr(0, levels_[level].path_size);
  };
  // From the nearest held folder above, or else from the root by its path.
  size_t k = index;
  while (k > 0 && !levels_[k - 1].handle) --k;
  std::unique_ptr<FolderHandle> at;
  const FolderHandle* parent = k > 0 ? levels_[k - 1].handle.get() : nullptr;
  Outcome outcome = Outcome::kOpened;
  std::string why;
  if (k == 0) {
    at = FolderHandle::Open(folder_at(0), &outcome, &why);
    parent = at.get();
    k = 1;
  }
  for (; parent && k <= index; ++k) {
    std::string_view folder = folder_at(k);
    at = parent->OpenChild(NativePathRules::FileName(folder), folder, &outcome, &why);
    parent = at.get();
  }
  if (!parent) {
    if (outcome == Outcome::kNotFollowed) why = "no longer a folder of its own";
    *error = "cannot open " + std::string(folder_at(index)) + " again: " + why;
    return false;
  }
  levels_[index].handle = std::move(at);
  return true;
}

bool FolderWalker::Next(WalkItem* item) {
  if (root_failed_) {
    // Cleared so that the error is given once; the next call finds no reader and no levels and
    // ends the walk.
    root_failed_ = false;
    Unreached(item, path_, root_error_);
    return true;
  }
  for (;;) {
    if (reader_) {
      DirEntry entry;
      if (reader_->Next(&entry)) {
        if (entry.is_dir) {
          // Folders that are reparse points are not entered, which keeps the walk inside the tree
          // and out of loops.
          if (!entry.is_reparse) pending_.push_back(std::move(entry.name));
          continue;
        }
        if (entry.is_link) continue;
        item->path = NativePathRules::Join(path_, entry.name);
        item->error.clear();
        return true;
      }
      // Copied before the reader goes. Subfolders seen before a listing failed are still queued
      // and walked after the error item.
      std::string error = reader_->error();
      reader_.reset();
      if (!pending_.empty()) {
        levels_.push_back({std::move(folder_), path_.size(), std::move(pending_), 0});
        pending_ = {};
      }
      folder_.reset();
      if (!error.empty()) {
        Unreached(item, path_, "cannot list " + path_ + ": " + error);
        return true;
      }
      continue;
    }
    if (levels_.empty()) return false;
    size_t index = levels_.size() - 1;
    Level& level = levels_.back();
    if (level.next >= level.subfolders.size()) {
      levels_.pop_back();
      continue;
    }
    std::string name = std::move(level.subfolders[level.next++]);
    // Cuts the path back to this level's folder: "/a/b/c/d" with a path_size of 4 becomes "/a/b".
    path_.resize(level.path_size);
    std::string error;
    if (!level.handle && !Reopen(index, &error)) {
      // The rest of that folder is out of reach.
      levels_.pop_back();
      Unreached(item, path_, error);
      return true;
    }
    path_ = NativePathRules::Join(path_, name);
    Outcome outcome;
    folder_ = level.handle->OpenChild(name, path_, &outcome, &error);
    // Held while it has more to give, and only so many levels down.
    if (level.next >= level.subfolders.size() || index >= kHeldLevels) level.handle.reset();
    if (folder_) {
      reader_ = folder_->List(&error);
      if (reader_) continue;
      folder_.reset();
      Unreached(item, path_, "cannot list " + path_ + ": " + error);
      return true;
    }
    if (outcome == Outcome::kNotFollowed) continue;
    Unreached(item, path_, "cannot open " + path_ + ": " + error);
    return true;
  }
}

// Gives files only: unreachable places are skipped, so a caller who must know of them needs the
// WalkItem form.
bool FolderWalker::Next(std::string* path) {
  WalkItem item;
  while (Next(&item)) {
    if (!item.error.empty()) continue;
    *path = std::move(item.path);
    return true;
  }
  return false;
}

}  // namespace zuvo::platform
