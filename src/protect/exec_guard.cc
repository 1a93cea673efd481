#include "protect/exec_guard.h"

#include <utility>

#include "core/paths.h"
#include "platform/process.h"

namespace zuvo::protect {
namespace {

using platform::PermissionEvent;

constexpr uint32_t kBothKinds = platform::kPermissionOpenExec | platform::kPermissionOpen;

std::string LowerExtension(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

// An ELF shared object (ET_DYN): a library, or a position-independent
// program opened for reading, which is how the dynamic linker loads one.
bool IsSharedObject(const std::string& head) {
  return head.size() >= 18 &&
         head.compare(0, 4,
                      "\x7f"
                      "ELF") == 0 &&
         static_cast<unsigned char>(head[16]) == 3 && head[17] == 0;
}

// The kernel names a file that was unlinked with this tail.
std::string WithoutDeletedTail(std::string path) {
  static const std::string kTail = " (deleted)";
  if (path.size() > kTail.size() &&
      path.compare(path.size() - kTail.size(), kTail.size(), kTail) == 0) {
    path.resize(path.size() - kTail.size());
  }
  return path;
}

std::string ImageOf(uint32_t pid) {
  auto process = platform::ProcessHandle::Open(pid, platform::ProcessHandle::Access::kQueryLimited);
  if (!process) return {};
  return process->ImagePath().value_or("");
}

}  // namespace

ExecGuard::ExecGuard(Deps deps) : deps_(std::move(deps)) {}

std::unique_ptr<ExecGuard> ExecGuard::Start(Deps deps, std::string* error) {
  platform::PermissionListener::Options options;
  options.answer_within = deps.answer_within;
  options.take_pidfd = true;
  std::unique_ptr<platform::PermissionListener> listener =
      platform::PermissionListener::Open(options, error);
  if (!listener) return nullptr;

  std::unique_ptr<ExecGuard> guard(new ExecGuard(std::move(deps)));
  bool whole = guard->deps_.mounts.empty();
  std::vector<std::string> points = whole ? platform::ProgramFileSystems() : guard->deps_.mounts;
  std::string last_error;
  for (const std::string& point : points) {
    std::string why;
    if (listener->Mark(point,
                       whole ? platform::MarkTarget::kFilesystem : platform::MarkTarget::kMount,
                       kBothKinds, &why)) {
      guard->watched_.push_back(point);
    } else {
      last_error = point + ": " + why;
    }
  }
  if (guard->watched_.empty()) {
    if (error) *error = last_error.empty() ? "nothing to watch" : last_error;
    return nullptr;
  }
  guard->judge_pool_ = std::make_unique<WorkerPool>(kJudgeThreads);
  guard->sniff_pool_ = std::make_unique<WorkerPool>(kSniffThreads);
  guard->listener_ = std::move(listener);
  ExecGuard* self = guard.get();
  guard->listener_->Start([self](PermissionEvent event) { self->OnEvent(std::move(event)); });
  return guard;
}

ExecGuard::~ExecGuard() {
  // The kernel's side goes first: what waits is allowed and no event comes
  // any more; then the running verdicts end and the queued ones are dropped.
  if (listener_) listener_->Shutdown();
  if (judge_pool_) judge_pool_->Stop();
  if (sniff_pool_) sniff_pool_->Stop();
}

ExecGuard::Counters ExecGuard::counters() const {
  return {judged_.load(), denied_.load(), ended_late_.load(), too_large_.load()};
}

bool ExecGuard::ListedExtension(const std::string& path) const {
  // Read on the listener's one thread only, again when the settings change.
  struct Cache {
    uint64_t generation = ~uint64_t{0};
    std::vector<std::string> suffixes;
  };
  thread_local Cache cache;
  uint64_t generation = deps_.config.Generation();
  if (generation != cache.generation) {
    cache.suffixes.clear();
    for (const Json& item : deps_.config.List("suffix")) {
      if (item.is_string()) cache.suffixes.push_back(CaseFoldedForm(item.get<std::string>()));
    }
    cache.generation = generation;
  }
  std::string ext = LowerExtension(path);
  if (ext.empty()) return false;
  for (const std::string& suffix : cache.suffixes) {
    if (suffix == ext) return true;
  }
  return false;
}

void ExecGuard::OnEvent(PermissionEvent event) {
  if (!InScope(deps_.scope, event.pid())) return;  // allowed as it goes
  // std::function wants a copyable task.
  auto shared = std::make_shared<PermissionEvent>(std::move(event));
  if (shared->kind() == platform::kPermissionOpenExec) {
    judge_pool_->Submit([this, shared] { Judge(std::move(*shared), false); });
  } else if (ListedExtension(shared->Path())) {
    judge_pool_->Submit([this, shared] { Judge(std::move(*shared), false); });
  } else {
    sniff_pool_->Submit([this, shared] { Sniff(std::move(*shared)); });
  }
}

void ExecGuard::Sniff(PermissionEvent event) {
  // Too short for an ELF header (a FIFO or device among them, which are
  // never read): nothing to load.
  std::optional<uint64_t> size = event.FileSize();
  std::optional<std::string> head =
      size && *size >= 20 ? event.ReadHead(20) : std::optional<std::string>();
  if (head && IsSharedObject(*head)) {
    judge_pool_->Submit([this, shared = std::make_shared<PermissionEvent>(std::move(event))] {
      Judge(std::move(*shared), true);
    });
    return;
  }
  AllowPlain(event);
}

void ExecGuard::AllowPlain(PermissionEvent& event) {
  // Opens of this file are no business of ours until it changes.
  if (plain_marks_.fetch_add(1) < kMaxPlainMarks) {
    event.IgnoreUntilModified(platform::kPermissionOpen);
  }
  event.Allow();
}

void ExecGuard::Judge(PermissionEvent event, bool library) {
  std::optional<PermissionEvent::FileId> id = event.Identity();
  std::optional<std::pair<uint32_t, PermissionEvent::FileId>> start;
  if (id) {
    std::lock_guard lock(starting_mutex_);
    if (event.kind() == platform::kPermissionOpenExec) {
      start.emplace(event.pid(), *id);
      starting_.insert(*start);
    } else if (starting_.count({event.pid(), *id})) {
      event.Allow();  // the start's own verdict covers it
      return;
    }
  }
  struct Done {
    ExecGuard* self;
    std::optional<std::pair<uint32_t, PermissionEvent::FileId>>& start;
    ~Done() {
      if (!start) return;
      std::lock_guard lock(self->starting_mutex_);
      self->starting_.erase(*start);
    }
  } done{this, start};
  std::string path = WithoutDeletedTail(event.Path());
  if (!path.empty() && deps_.is_in_whitelist(path)) {
    event.Allow();  // no mark: the whitelist may change
    return;
  }
  std::optional<uint64_t> size = event.FileSize();
  if (!size) {
    event.Allow();  // a FIFO or device: never read, and nothing that runs
    return;
  }
  int64_t limit = deps_.config.Int("size");
  if (limit > 0 && *size > static_cast<uint64_t>(limit)) {
    ++too_large_;
    event.Allow();  // not read whole, and so not judged here
    return;
  }
  ++judged_;
  // Judged through our own descriptor: the very file the kernel holds,
  // whatever its path does meanwhile.
  engine::Verdict verdict = deps_.safe_scan_engine(event.ReopenPath());
  if (verdict.clean()) {
    event.IgnoreUntilModified(kBothKinds);
    event.Allow();
    if (!path.empty() && deps_.cloud_check) deps_.cloud_check(path);
    return;
  }
  if (!verdict.detected()) {
    event.Allow();  // an error is no verdict: it goes on, unremembered
    return;
  }
  bool running = event.kind() == platform::kPermissionOpenExec || library;
  // An open that went ahead meanwhile stays a file protection matter.
  if (!running && event.answered()) return;
  // Written before the answer, so whoever sees the refusal finds the entry.
  LogFields fields;
  // What was done, for the page to say so: a refused start or open, or a
  // process ended after it went on (no detail).
  if (!event.answered()) {
    fields.detail = event.kind() == platform::kPermissionOpenExec ? "exec_refused" : "open_refused";
  }
  fields.pid = event.pid();
  fields.source = path;
  fields.target = ImageOf(event.pid());
  fields.hash = CalcFileHash(event.ReopenPath());
  deps_.log.Write("BLOCK", "Process Block", fields);
  if (event.Deny()) {
    ++denied_;
  } else if (running && event.EndProcess()) {
    ++ended_late_;  // let go by the watchdog meanwhile: ended now
  }
}

}  // namespace zuvo::protect
