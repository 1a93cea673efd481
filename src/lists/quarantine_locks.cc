#include "lists/quarantine_locks.h"

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include "core/paths.h"
#include "core/worker_pool.h"
#include "platform/filesystem.h"
#include "platform/folder_walker.h"
#include "platform/path_rules.h"

namespace zuvo {
namespace {

using Rules = platform::NativePathRules;

// Fresh locks are made fully effective in batches: one journal flush per
// batch instead of one per file.
constexpr size_t kCommitBatch = 512;

// The comparison form, or nothing for the empty path (which would name the
// current folder).
std::string FormOf(const std::string& path) {
  return path.empty() ? std::string() : ComparisonForm(path);
}

}  // namespace

QuarantineLocks::QuarantineLocks(EventLog& log, std::unique_ptr<platform::FileLocker> locker,
                                 Timing timing)
    : log_(log), locker_(std::move(locker)), timing_(timing) {}

QuarantineLocks::~QuarantineLocks() {
  ReleaseAll();
}

void QuarantineLocks::RecoverLeftovers(const Json& quarantine) {
  std::vector<std::string> listed;
  if (quarantine.is_array()) {
    for (const Json& entry : quarantine) {
      if (!entry.is_object()) continue;
      for (const char* key : {"file", "moved_to"}) {
        auto value = entry.find(key);
        if (value == entry.end() || !value->is_string()) continue;
        std::string form = FormOf(value->get<std::string>());
        if (!form.empty()) listed.push_back(std::move(form));
      }
    }
  }
  auto still_quarantined = [&](const std::string& path) {
    std::string form = FormOf(path);
    return !form.empty() && std::any_of(listed.begin(), listed.end(), [&](const std::string& f) {
      return Rules::IsWithin(form, f);
    });
  };
  std::lock_guard lock(mutex_);
  for (const std::string& error : locker_->RecoverLeftovers(still_quarantined)) {
    log_.Warn("lock_file", error);
  }
}

void QuarantineLocks::lock_file(const std::string& target_path, bool lock, bool quiet) {
  std::lock_guard guard(mutex_);
  if (lock) {
    LockLocked(target_path, quiet);
  } else {
    std::string form = FormOf(target_path);
    ++releases_;
    // A release also cancels re-locks waiting for readers of these files.
    for (auto& [marked, mark] : released_) {
      std::erase_if(mark.relock,
                    [&](const auto& entry) { return Rules::IsWithin(entry.first, form); });
    }
    ReleaseLocked(form, quiet);
    // What an earlier run left stripped there and no lock holds now.
    locker_->GiveBackKept(target_path);
  }
}

bool QuarantineLocks::LockJudged(const std::string& path, const platform::FileIdentity& judged,
                                 std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  std::string form = FormOf(path);
  std::lock_guard guard(mutex_);
  if (shut_down_ || form.empty()) {
    *error = path + ": the quarantine is closed";
    return false;
  }
  if (auto held = table_.find(form); held != table_.end()) {
    if (held->second.lock->identity() == judged) return true;
    *error = path + ": another file is locked under this name";
    return false;
  }
  if (CoveringMark(form)) {
    *error = path + ": being read out of the quarantine";
    return false;
  }
  std::unique_ptr<platform::FileLock> lock;
  for (int attempt = 0; attempt < timing_.attempts && !lock; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(timing_.retry_wait);
    lock = locker_->TryLock(path, error);
  }
  if (!lock) return false;
  if (!(lock->identity() == judged)) {
    *error = path + ": the file changed since it was judged";
    return false;  // released and closed: nothing was taken yet
  }
  auto failures = locker_->Commit({lock.get()});
  if (!failures.empty()) {
    *error = failures.front().error;
    return false;
  }
  table_[form] = Held{path, std::move(lock)};
  return true;
}

QuarantineLocks::ReleaseMark* QuarantineLocks::CoveringMark(const std::string& form) {
  for (auto& [marked, mark] : released_) {
    if (Rules::IsWithin(form, marked)) return &mark;
  }
  return nullptr;
}

void QuarantineLocks::LockLocked(const std::string& target_path, bool quiet) {
  if (shut_down_ || target_path.empty()) return;
  // Before anything follows it: a link (or a linked folder on the way)
  // would turn the lock against whatever it names.
  if (platform::LinkOnPath(target_path)) {
    if (!quiet) {
      log_.Warn("lock_file",
                target_path +
                    ": a symbolic link is on the path; links are not followed and "
                    "nothing is locked",
                {.source = target_path});
    }
    return;
  }
  if (!platform::PathExists(target_path)) return;
  // Files beneath a folder come one at a time from the program's one folder
  // walk (nothing reached through a link or on another file system), so a
  // huge or deep tree never sits in memory as a list of paths.
  std::optional<platform::FolderWalker> walker;
  if (platform::IsDirectory(target_path)) walker.emplace(target_path);
  bool single_done = false;
  auto next_file = [&](std::string* file) {
    if (walker) return walker->Next(file);
    if (single_done) return false;
    single_done = true;
    *file = target_path;
    return true;
  };

  std::vector<std::pair<std::string, platform::FileLock*>> fresh;
  auto commit = [&] {
    std::vector<platform::FileLock*> locks;
    for (const auto& [form, lock] : fresh) locks.push_back(lock);
    for (const auto& failure : locker_->Commit(locks)) {
      for (const auto& [form, lock] : fresh) {
        if (lock != failure.lock) continue;
        if (!quiet) log_.Warn("lock_file", failure.error, {.source = table_[form].key});
        table_.erase(form);
        break;
      }
    }
    fresh.clear();
  };

  for (std::string file; next_file(&file);) {
    std::string form = FormOf(file);
    if (form.empty() || table_.count(form)) continue;
    // Held released for reading: locked when the reader is done.
    if (ReleaseMark* mark = CoveringMark(form)) {
      mark->relock.emplace_back(form, file);
      continue;
    }
    std::string error;
    std::unique_ptr<platform::FileLock> held;
    bool ours = false;
    for (int attempt = 0; attempt < timing_.attempts && !held && !ours; ++attempt) {
      held = locker_->TryLock(file, &error);
      // Refused because this table already holds it under another path (it
      // was moved there): nothing to wait for.
      if (!held && attempt == 0) ours = HeldByIdentityLocked(file);
      if (!held && !ours) std::this_thread::sleep_for(timing_.retry_wait);
    }
    if (ours) continue;
    if (!held) {
      if (!quiet) log_.Warn("lock_file", error, {.source = file});
      continue;
    }
    fresh.emplace_back(form, held.get());
    table_[form] = Held{file, std::move(held)};
    if (fresh.size() >= kCommitBatch) commit();
  }
  commit();
}

bool QuarantineLocks::HeldByIdentityLocked(const std::string& path) const {
  auto id = platform::IdentifyFile(path);
  if (!id) return false;
  for (const auto& [form, held] : table_) {
    if (held.lock->identity() == *id) return true;
  }
  return false;
}

std::vector<std::string> QuarantineLocks::ReleaseLocked(const std::string& form, bool quiet,
                                                        bool for_reading) {
  std::vector<std::string> released;
  if (form.empty()) return released;
  // Keys beneath a folder sort right after it: one contiguous range.
  for (auto it = table_.lower_bound(form);
       it != table_.end() && it->first.compare(0, form.size(), form) == 0;) {
    if (!Rules::IsWithin(it->first, form) || (for_reading && it->second.moved)) {
      ++it;
      continue;
    }
    std::string error;
    if (!it->second.lock->Unlock(&error) && !quiet) {
      log_.Warn("unlock_file", error, {.source = it->second.key});
    }
    released.push_back(it->second.key);
    it = table_.erase(it);  // closes the handle
  }
  return released;
}

void QuarantineLocks::NoteMovesLocked() {
  for (auto it = table_.begin(); it != table_.end();) {
    Held& held = it->second;
    if (held.lock->StillAt(held.key)) {
      // Back in its place: the journal follows it back as well.
      if (held.moved) held.lock->Follow();
      held.moved = false;
      held.now.clear();
    } else if (held.lock->Gone()) {
      // Deleted: its lock protects nothing, and a file made anew at the
      // path is locked by this pass.
      it = table_.erase(it);
      continue;
    } else {
      // Renamed or moved: the lock stays with the file.
      held.moved = true;
      held.now = held.lock->Follow();
    }
    ++it;
  }
}

void QuarantineLocks::RelockPass(const std::function<Json()>& quarantine_copy) {
  try {
    std::set<std::string> locked;
    uint64_t releases = 0;
    {
      std::lock_guard guard(mutex_);
      NoteMovesLocked();
      for (const auto& [form, held] : table_) locked.insert(form);
      releases = releases_;
    }
    const Json quarantine = quarantine_copy();
    if (!quarantine.is_array()) return;
    for (const Json& entry : quarantine) {
      if (!entry.is_object()) continue;
      auto file = entry.find("file");
      if (file == entry.end() || !file->is_string()) continue;
      const std::string& path = file->get_ref<const std::string&>();
      if (path.empty() || !platform::PathExists(path)) continue;
      bool folder = platform::IsDirectory(path);
      if (!folder && locked.count(FormOf(path))) continue;
      std::lock_guard guard(mutex_);
      // Something was taken out of the quarantine since the copy: the copy
      // may list it. The next pass works from a fresh one.
      if (releases_ != releases) return;
      LockLocked(path, true);
    }
  } catch (...) {
    // A failure ends this pass; the next one starts afresh.
    log_.WarnCaught("relock_file");
  }
}

void QuarantineLocks::RunRelockLoop(const StopSignal& stop,
                                    const std::function<Json()>& quarantine_copy) {
  do {
    RelockPass(quarantine_copy);
  } while (stop.SleepFor(timing_.relock_period));
}

void QuarantineLocks::ReleaseAll() {
  std::lock_guard guard(mutex_);
  ReleaseAllLocked();
}

void QuarantineLocks::ReleaseAllLocked() {
  for (auto& [form, held] : table_) {
    std::string ignored;
    held.lock->Unlock(&ignored);
  }
  table_.clear();
}

void QuarantineLocks::Shutdown() {
  std::lock_guard guard(mutex_);
  shut_down_ = true;
  for (auto& [form, held] : table_) held.lock->Keep();
  table_.clear();
  locker_->HandOver();
}

std::vector<std::string> QuarantineLocks::Keys() const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> keys;
  for (const auto& [form, held] : table_) keys.push_back(held.key);
  return keys;
}

size_t QuarantineLocks::size() const {
  std::lock_guard guard(mutex_);
  return table_.size();
}

std::optional<uint64_t> QuarantineLocks::LockedLength(const std::string& path) const {
  std::lock_guard guard(mutex_);
  for (const auto& [form, held] : table_) {
    if (held.key == path) return held.lock->length();
  }
  return std::nullopt;
}

bool QuarantineLocks::IsLocked(const std::string& path) const {
  std::string form = FormOf(path);
  std::lock_guard guard(mutex_);
  return !form.empty() && table_.count(form) > 0;
}

bool QuarantineLocks::IsLockedAtOrBelow(const std::string& path) const {
  std::string form = FormOf(path);
  if (form.empty()) return false;
  std::lock_guard guard(mutex_);
  for (auto it = table_.lower_bound(form);
       it != table_.end() && it->first.compare(0, form.size(), form) == 0; ++it) {
    if (Rules::IsWithin(it->first, form)) return true;
  }
  return false;
}

std::vector<QuarantineLocks::MovedFile> QuarantineLocks::Moved() const {
  std::lock_guard guard(mutex_);
  std::vector<MovedFile> moved;
  for (const auto& [form, held] : table_) {
    if (held.moved) moved.push_back({held.key, held.now});
  }
  return moved;
}

// ---- ScopedRelease ----

QuarantineLocks::ScopedRelease::ScopedRelease(QuarantineLocks& locks, std::string path)
    : locks_(locks), form_(FormOf(path)) {
  if (form_.empty()) return;
  std::lock_guard guard(locks_.mutex_);
  ReleaseMark& mark = locks_.released_[form_];
  ++mark.holders;
  for (const std::string& key : locks_.ReleaseLocked(form_, false, true)) {
    mark.relock.emplace_back(FormOf(key), key);
    released_ = true;
  }
}

void QuarantineLocks::ScopedRelease::Dismiss() {
  if (form_.empty()) return;
  std::lock_guard guard(locks_.mutex_);
  auto it = locks_.released_.find(form_);
  if (it != locks_.released_.end()) {
    std::erase_if(it->second.relock,
                  [&](const auto& entry) { return Rules::IsWithin(entry.first, form_); });
  }
}

QuarantineLocks::ScopedRelease::~ScopedRelease() {
  if (form_.empty()) return;
  try {
    std::lock_guard guard(locks_.mutex_);
    auto it = locks_.released_.find(form_);
    if (it == locks_.released_.end() || --it->second.holders > 0) return;
    std::vector<std::pair<std::string, std::string>> relock = std::move(it->second.relock);
    locks_.released_.erase(it);
    // A file still covered by another reader's mark moves to that mark.
    for (const auto& [form, key] : relock) locks_.LockLocked(key, false);
  } catch (...) {
    locks_.log_.WarnCaught("relock_file", {.source = form_});
  }
}

}  // namespace zuvo
