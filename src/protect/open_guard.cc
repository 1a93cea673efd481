#include "protect/open_guard.h"

#include <optional>
#include <utility>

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
  self->listener_->Start([self](platform::PermissionEvent event) {
    // Nothing to read or run yet: answered at once (a look at the open
    // descriptor never blocks). The listener's thread never waits on a
    // verdict: the pool judges.
    std::optional<uint64_t> size = platform::RegularFileSize(event.ReopenPath());
    if (!size || *size == 0) {
      event.Allow();
      return;
    }
    auto held = std::make_shared<platform::PermissionEvent>(std::move(event));
    self->pool_.Submit([self, held] { self->Decide(*held); });
  });
  return guard;
}

OpenGuard::OpenGuard(Deps deps, std::unique_ptr<platform::PermissionListener> listener)
    : deps_(std::move(deps)), pool_(kThreads), listener_(std::move(listener)) {}

OpenGuard::~OpenGuard() {
  // Pending opens are allowed and the marks go first; queued verdicts then
  // find their events answered.
  listener_->Shutdown();
  pool_.Stop();
}

bool OpenGuard::Watch(const std::string& folder, std::string* error) {
  return listener_->Mark(folder, platform::MarkTarget::kInode, kBoth, error);
}

OpenGuard::Stats OpenGuard::stats() const {
  return {judged_.load(), denied_.load(), late_.load()};
}

void OpenGuard::Decide(platform::PermissionEvent& event) {
  try {
    if (event.answered()) {
      // Waited past the allowed time in the queue: judged at its next open.
      ++late_;
      return;
    }
    const std::string reopen = event.ReopenPath();
    std::string path = event.Path();
    const bool deleted =
        path.size() > sizeof kDeleted - 1 &&
        path.compare(path.size() - (sizeof kDeleted - 1), sizeof kDeleted - 1, kDeleted) == 0;
    if (!deleted && deps_.qualifies && !deps_.qualifies(path)) {
      event.Allow();
      event.IgnoreUntilModified(kBoth);
      return;
    }
    engine::Verdict verdict = deps_.judge(reopen);
    ++judged_;
    if (verdict.detected()) {
      if (!event.Deny()) ++late_;
      ++denied_;
      if (!deleted && deps_.detected) deps_.detected(path);
      return;
    }
    if (!event.Allow()) ++late_;
    if (verdict.clean()) event.IgnoreUntilModified(kBoth);
  } catch (...) {
    // The event's destructor allows it.
  }
}

}  // namespace zuvo::protect
