#include "protect/open_guard.h"

#include <optional>
#include <utility>

#include "platform/file_lock.h"
#include "platform/filesystem.h"

namespace zuvo::protect {
namespace {

// Runs, and reads of the content: a writer (an archive being unpacked, a
// build) is never held, only what reads or runs the file.
constexpr uint32_t kBoth = platform::kPermissionRead | platform::kPermissionOpenExec;
// Judging threads: verdicts of new files are mostly quick (the cache, a
// small file), and a crowd of opens is answered by the watchdog anyway.
constexpr size_t kThreads = 4;
constexpr char kDeleted[] = " (deleted)";

}  // namespace

std::unique_ptr<OpenGuard> OpenGuard::Open(Deps deps, std::string* error) {
  platform::PermissionListener::Options options;
  auto listener = platform::PermissionListener::Open(options, error);
  if (!listener) return nullptr;
  std::unique_ptr<OpenGuard> guard(new OpenGuard(std::move(deps), std::move(listener)));
  OpenGuard* self = guard.get();
  self->listener_->Start([self](platform::PermissionEvent event) { self->Take(std::move(event)); });
  return guard;
}

OpenGuard::OpenGuard(Deps deps, std::unique_ptr<platform::PermissionListener> listener)
    : deps_(std::move(deps)), pool_(kThreads), listener_(std::move(listener)) {}

OpenGuard::~OpenGuard() {
  // Pending events are allowed and the marks go first; queued verdicts
  // then find their events answered.
  listener_->Shutdown();
  pool_.Stop();
}

bool OpenGuard::Watch(const std::string& folder, std::string* error) {
  return listener_->Mark(folder, platform::MarkTarget::kInode, kBoth, error);
}

OpenGuard::Stats OpenGuard::stats() const {
  return {judged_.load(), denied_.load(), late_.load()};
}

void OpenGuard::Take(platform::PermissionEvent event) {
  // Looks at the open descriptor only, which never blocks: the listener's
  // thread never waits on a verdict.
  const std::string reopen = event.ReopenPath();
  std::optional<uint64_t> size = platform::RegularFileSize(reopen);
  std::optional<platform::FileIdentity> id = platform::IdentifyTarget(reopen);
  // Nothing to read or run yet, or no plain file: answered at once.
  if (!size || *size == 0 || !id) {
    event.Allow();
    return;
  }
  Key key{id->volume, id->file};
  auto held = std::make_shared<platform::PermissionEvent>(std::move(event));
  {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = waiting_.try_emplace(key);
    it->second.push_back(held);
    if (!fresh) return;
  }
  pool_.Submit([this, key, held] { Decide(key, *held); });
}

void OpenGuard::Decide(const Key& key, platform::PermissionEvent& first) {
  enum class Answer { kAllow, kAllowAndRemember, kDeny } answer = Answer::kAllow;
  std::string path;
  bool deleted = false;
  try {
    path = first.Path();
    deleted = path.size() > sizeof kDeleted - 1 &&
              path.compare(path.size() - (sizeof kDeleted - 1), sizeof kDeleted - 1, kDeleted) == 0;
    if (!deleted && deps_.qualifies && !deps_.qualifies(path)) {
      answer = Answer::kAllowAndRemember;
    } else {
      engine::Verdict verdict = deps_.judge(first.ReopenPath());
      ++judged_;
      if (verdict.detected()) {
        answer = Answer::kDeny;
      } else if (verdict.clean()) {
        answer = Answer::kAllowAndRemember;
      }
      // An error allows and keeps nothing: the next read asks again.
    }
  } catch (...) {
  }
  std::vector<Held> events;
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(key);
    if (it != waiting_.end()) {
      events = std::move(it->second);
      waiting_.erase(it);
    }
  }
  for (const Held& event : events) {
    bool in_time = answer == Answer::kDeny ? event->Deny() : event->Allow();
    if (!in_time) ++late_;
  }
  if (answer == Answer::kAllowAndRemember) {
    first.IgnoreUntilModified(kBoth);
  } else if (answer == Answer::kDeny) {
    ++denied_;
    if (!deleted && deps_.detected) deps_.detected(path);
  }
}

}  // namespace zuvo::protect
