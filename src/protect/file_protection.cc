#include "protect/file_protection.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/paths.h"
#include "platform/case_fold.h"
#include "platform/filesystem.h"
#include "platform/folder_walker.h"
#include "platform/path_rules.h"

namespace zuvo::protect {
namespace {

constexpr char kSeparator = platform::NativePathRules::kSeparator;
// A new file is looked at up to this many times, this far apart, until it
// has content: writers often create first and write a moment later.
constexpr int kReadTries = 5;
constexpr auto kReadRetry = std::chrono::milliseconds(100);
// File times lag the clock by a tick on some file systems (two seconds on
// FAT): the walk after lost changes looks that much further back.
constexpr int64_t kTimeSlackNanos = 2'000'000'000;
// Files a walk hands to one pool task.
constexpr size_t kWalkBatch = 256;
// A burst of changes: kBurstChanges within kBurstGap. It ends when no change
// comes for kBurstGap; its changes wait at most kBurstHold, and at most
// kMaxPending of them are held.
constexpr size_t kBurstChanges = 64;
constexpr auto kBurstGap = std::chrono::milliseconds(20);
constexpr auto kBurstHold = std::chrono::milliseconds(1000);
constexpr auto kBurstNap = std::chrono::milliseconds(5);
constexpr size_t kMaxPending = 50'000;

}  // namespace

FileProtection::FileProtection(Deps deps) : FileProtection(std::move(deps), Options{}) {}

FileProtection::FileProtection(Deps deps, Options options)
    : deps_(std::move(deps)),
      options_(std::move(options)),
      gate_(std::make_shared<TaskGate>()),
      runner_(deps_.log, {.name = "protect_file_thread",
                          .switched_on = [this] { return deps_.config.Bool("document_switch"); },
                          .loops = {{.turn = [this](ProtectionRunner::Run& run) { Run(run); }}},
                          .prepare = [this] { return Prepare(); },
                          // A close that lands just before a wait begins could
                          // be missed by some sources: it is made again until
                          // the thread is out.
                          .wake =
                              [this] {
                                std::lock_guard lock(mutex_);
                                if (watch_) watch_->Close();
                              },
                          .after_stop =
                              [this] {
                                CloseGate();
                                {
                                  std::lock_guard lock(mutex_);
                                  watch_.reset();
                                }
                                ReleaseGuard();
                              }}) {
  std::string temp = ComparisonForm(deps_.path_temp);
  if (temp.empty()) temp = CaseFoldedForm(deps_.path_temp);
  if (!temp.empty() && temp.back() != kSeparator) temp += kSeparator;
  temp_prefix_ = std::move(temp);
}

FileProtection::~FileProtection() {
  Stop();
  std::unique_lock lock(gate_->mutex);
  gate_->open = false;
  gate_->idle.wait(lock, [&] { return gate_->running == 0; });
}

bool FileProtection::Start() {
  if (!runner_.Start()) return false;
  std::string source;
  bool holding;
  {
    std::lock_guard lock(mutex_);
    if (!std::exchange(announce_, false)) return true;
    source = source_;
    holding = guard_ != nullptr;
  }
  deps_.log.Write("INFO", "File Protection",
                  {.detail = "Watching " + deps_.path_user + " through " + source +
                             (holding ? "; reads and runs wait for their verdict" : "")});
  return true;
}

OpenGuard::Deps FileProtection::GuardDeps(uint64_t generation) {
  OpenGuard::Deps guard;
  guard.qualifies = [this](const std::string& path) {
    return Qualifies(path, ReadSuffixSettings(deps_.config));
  };
  guard.judge = deps_.safe_scan_engine;
  // Quarantined on the pool, as any detection; the read was denied already.
  guard.detected = [this, generation](const std::string& path) {
    RunGated(generation, [this, path](TaskGate&) { Judge(path); });
  };
  return guard;
}

void FileProtection::ReleaseGuard() {
  std::unique_ptr<OpenGuard> guard;
  {
    std::lock_guard lock(mutex_);
    guard = std::move(guard_);
  }
  // Outside the lock: its verdicts still under way may call back.
  guard.reset();
}

bool FileProtection::holding_opens() const {
  if (!running()) return false;
  std::lock_guard lock(mutex_);
  return guard_ != nullptr;
}

bool FileProtection::Prepare() {
  std::optional<std::string> root = NormPath(deps_.path_user, true);
  if (!root || !platform::IsDirectory(*root)) return false;
  std::optional<uint64_t> owner;
  if (!platform::IdentifyFile(*root, &owner)) return false;
  ReleaseGuard();  // a run that ended by itself may have left one
  uint64_t generation;
  {
    std::lock_guard gate_lock(gate_->mutex);
    generation = gate_->generation + 1;
  }
  platform::ChangeWatchOptions watch_options = options_.watch;
  std::unique_ptr<OpenGuard> guard;
  if (options_.hold_opens) {
    guard = OpenGuard::Open(GuardDeps(generation));
    // The watch marks each folder it watches for the guard as well.
    if (OpenGuard* held = guard.get()) {
      watch_options.on_folder = [held](const std::string& folder) { held->Watch(folder); };
    }
  }
  std::string error;
  std::unique_ptr<platform::ChangeWatch> watch =
      platform::ChangeWatch::Open(*root, watch_options, &error);
  if (!watch) return false;
  {
    std::lock_guard gate_lock(gate_->mutex);
    gate_->generation = generation;
    gate_->open = true;
  }
  std::lock_guard lock(mutex_);
  profile_owner_ = owner;
  watch_options_ = std::move(watch_options);
  guard_ = std::move(guard);
  source_ = watch->source();
  watch_ = std::move(watch);
  generation_ = generation;
  announce_ = true;
  return true;
}

void FileProtection::CloseGate() {
  std::lock_guard gate_lock(gate_->mutex);
  gate_->open = false;
}

void FileProtection::Stop() {
  CloseGate();  // tasks still queued do nothing from here
  runner_.Stop();
}

bool FileProtection::running() const {
  return runner_.running();
}

std::string FileProtection::source() const {
  if (!running()) return {};
  std::lock_guard lock(mutex_);
  return source_;
}

void FileProtection::Run(ProtectionRunner::Run& run) {
  using Clock = std::chrono::steady_clock;
  platform::ChangeWatch* watch;
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    watch = watch_.get();
    generation = generation_;
  }
  if (!watch) return run.Finish();
  int64_t caught_up = platform::FileClockNanos();
  std::vector<platform::ChangeRecord> records;
  // The watch thread only gathers changes: everything one costs beyond that
  // (looking the file up, the filters, judging it) is done on the pool, one
  // task per batch. Changes that come at a user's pace go out at once. A
  // burst (an archive being unpacked, a build: kBurstChanges within
  // kBurstGap) is gathered until it pauses or its oldest change has waited
  // kBurstHold, and judged then, instead of taking cores from the program
  // still writing it. Meanwhile the thread reads the system's queue every
  // kBurstNap, not at every change: each wake-up is paid by the writer.
  std::vector<Change> pending;
  Clock::time_point oldest{}, window_start{}, last_change{};
  size_t window_changes = 0;
  bool bursting = false;
  auto flush = [&] {
    if (pending.empty()) return;
    SubmitBatch(std::move(pending), generation);
    pending.clear();
  };
  while (run.KeepGoing()) {
    if (options_.before_wait) options_.before_wait();
    if (bursting) std::this_thread::sleep_for(kBurstNap);
    records.clear();
    auto wait = platform::ChangeWatch::kForever;
    if (!pending.empty()) {
      auto hold_left =
          std::chrono::ceil<std::chrono::milliseconds>(oldest + kBurstHold - Clock::now());
      wait = std::clamp(hold_left, std::chrono::milliseconds(0), kBurstGap);
    }
    auto result = watch->Next(&records, wait);
    int64_t returned = platform::FileClockNanos();
    const auto now = Clock::now();
    if (result == platform::ChangeWatch::Wait::kQuiet) {
      flush();
      bursting = false;
      continue;
    }
    // A burst goes on while changes keep coming within kBurstGap of each
    // other; the first change after a longer pause is on its own again.
    if (now - last_change >= kBurstGap) bursting = false;
    last_change = now;
    if (now - window_start >= kBurstGap) {
      window_start = now;
      window_changes = 0;
    }
    window_changes += records.size();
    bursting = bursting || window_changes >= kBurstChanges;
    for (const auto& record : records) {
      if (record.name.empty()) continue;
      if (record.action != platform::kChangeAdded && record.action != platform::kChangeModified &&
          record.action != platform::kChangeRenamedNew) {
        continue;
      }
      if (pending.empty()) oldest = now;
      // A folder moved in brings files no record names; so may one just
      // made, when its files came before the system watched it.
      pending.push_back({JoinPath(deps_.path_user, record.name),
                         /*may_be_folder=*/record.action != platform::kChangeModified});
    }
    if (result == platform::ChangeWatch::Wait::kClosed) break;
    if (!bursting || now - oldest >= kBurstHold || pending.size() >= kMaxPending ||
        result != platform::ChangeWatch::Wait::kChanges) {
      flush();
    }
    if (result == platform::ChangeWatch::Wait::kChanges) {
      caught_up = returned;
      continue;
    }
    // Changes were lost. Watch again, then look for what changed since the
    // last batch that came whole.
    if (!run.KeepGoing()) break;
    deps_.log.Warn("protect_file_thread",
                   "More changes came than the watch could hold and some were lost; the watch "
                   "restarted and files changed meanwhile are checked again");
    std::optional<std::string> root = NormPath(deps_.path_user, true);
    platform::ChangeWatchOptions watch_options;
    {
      std::lock_guard lock(mutex_);
      watch_options = watch_options_;
    }
    auto fresh = root ? platform::ChangeWatch::Open(*root, watch_options) : nullptr;
    int64_t reopened = platform::FileClockNanos();
    if (!fresh) break;
    std::unique_ptr<platform::ChangeWatch> old;
    {
      // Stop closes whatever watch_ holds, this one too.
      std::lock_guard lock(mutex_);
      watch = fresh.get();
      old = std::move(watch_);
      watch_ = std::move(fresh);
    }
    old.reset();
    Walk(deps_.path_user, caught_up - kTimeSlackNanos, generation);
    caught_up = reopened;
  }
  // A watch that closed or could not be opened again ends the run.
  run.Finish();
  {
    std::lock_guard lock(mutex_);
    watch_.reset();
  }
  // Nothing is held any more once the run has ended by itself.
  ReleaseGuard();
}

void FileProtection::Walk(const std::string& folder, int64_t since, uint64_t generation) {
  platform::FolderWalker walker(folder);
  std::string path;
  size_t visited = 0, queued = 0;
  std::vector<Change> batch;
  while (visited < options_.recovery_visits && queued < options_.recovery_queued &&
         walker.Next(&path)) {
    ++visited;
    auto written = platform::LastWriteNanos(path);
    if (since != INT64_MIN && (!written || *written < since)) continue;
    ++queued;
    batch.push_back({path, /*may_be_folder=*/false});
    if (batch.size() == kWalkBatch) {
      SubmitBatch(std::move(batch), generation);
      batch.clear();
    }
  }
  if (!batch.empty()) SubmitBatch(std::move(batch), generation);
}

void FileProtection::SubmitBatch(std::vector<Change> changes, uint64_t generation) {
  RunGated(generation, [this, changes = std::move(changes), generation](TaskGate& gate) {
    JudgeBatch(changes, generation, gate);
  });
}

void FileProtection::RunGated(uint64_t generation, std::function<void(TaskGate&)> task) {
  std::shared_ptr<TaskGate> gate = gate_;
  deps_.pool.Submit([gate, generation, task = std::move(task)] {
    {
      std::lock_guard lock(gate->mutex);
      if (!gate->open || gate->generation != generation) return;
      ++gate->running;
    }
    task(*gate);
    std::lock_guard lock(gate->mutex);
    --gate->running;
    gate->idle.notify_all();
  });
}

void FileProtection::JudgeBatch(const std::vector<Change>& changes, uint64_t generation,
                                TaskGate& gate) {
  const SuffixSettings suffixes = ReadSuffixSettings(deps_.config);
  // A file written in several steps is named by several changes (Windows
  // reports its creation and each write): it is judged once per batch.
  std::unordered_map<std::string_view, bool> may_be_folder;
  may_be_folder.reserve(changes.size());
  for (const Change& change : changes) may_be_folder[change.path] |= change.may_be_folder;
  for (const Change& change : changes) {
    auto named = may_be_folder.find(change.path);
    if (named == may_be_folder.end()) continue;  // judged already
    const bool maybe_folder = named->second;
    may_be_folder.erase(named);
    {
      // A stopped protection leaves the rest of the batch alone.
      std::lock_guard lock(gate.mutex);
      if (!gate.open || gate.generation != generation) return;
    }
    std::optional<std::string> path = NormPath(change.path, false);
    if (!path) continue;
    if (maybe_folder && platform::IsDirectory(*path)) {
      Walk(*path, INT64_MIN, generation);
      continue;
    }
    if (!Qualifies(*path, suffixes)) continue;
    // Gone, a folder, or no plain file: nothing to judge.
    std::optional<uint64_t> size = platform::RegularFileSize(*path);
    if (!size) continue;
    if (*size == 0) {
      // Made now and written a moment later: waited for on a task of its
      // own, so the rest of the batch does not wait with it.
      RunGated(generation, [this, file = *path](TaskGate&) { HandleNewFile(file); });
      continue;
    }
    Judge(*path);
  }
}

bool FileProtection::Qualifies(const std::string& path, const SuffixSettings& suffixes) const {
  if (deps_.is_in_whitelist && deps_.is_in_whitelist(path)) return false;
  std::string folded = CaseFoldedForm(path);
  if (!temp_prefix_.empty() && folded.size() > temp_prefix_.size() &&
      folded.compare(0, temp_prefix_.size(), temp_prefix_) == 0 &&
      platform::AsciiLower(folded.substr(temp_prefix_.size(), 4)) == "_mei") {
    return false;
  }
  if (!suffixes.on) return true;
  std::string name = BaseName(path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = platform::FoldCaseUtf8(name.substr(dot));
  return std::find(suffixes.suffixes.begin(), suffixes.suffixes.end(), extension) !=
         suffixes.suffixes.end();
}

void FileProtection::HandleNewFile(const std::string& file_path) {
  try {
    bool ready = false;
    for (int i = 0; i < kReadTries && !ready; ++i) {
      if (i > 0) std::this_thread::sleep_for(kReadRetry);
      auto size = platform::FileSize(file_path);
      ready = size && *size > 0 && platform::IsRegularFile(file_path);
    }
    if (ready) Judge(file_path);
  } catch (...) {
    // A failure in one file's task touches nothing else.
    deps_.log.WarnCaught("protect_file_thread", {.source = file_path});
  }
}

void FileProtection::Judge(const std::string& file_path) {
  try {
    {
      std::unique_lock lock(judging_mutex_);
      judging_done_.wait(lock, [&] { return judging_.count(file_path) == 0; });
      judging_.insert(file_path);
    }
    struct Done {
      FileProtection* self;
      const std::string& path;
      ~Done() {
        std::lock_guard lock(self->judging_mutex_);
        self->judging_.erase(path);
        self->judging_done_.notify_all();
      }
    } done{this, file_path};
    if (deps_.is_quarantined && deps_.is_quarantined(file_path)) return;
    // A link (or a linked folder on the way) is neither judged nor locked:
    // what it names is elsewhere, and judged there if it is watched.
    if (platform::LinkOnPath(file_path)) return;
    std::optional<uint64_t> owner;
    std::optional<platform::FileIdentity> judged = platform::IdentifyFile(file_path, &owner);
    if (!judged) return;
    engine::Verdict verdict = deps_.safe_scan_engine(file_path);
    if (deps_.cloud_check) deps_.cloud_check(file_path);
    if (!verdict.detected()) return;
    // Hashed before the add: the add locks the file. A hash that cannot be
    // read leaves the field out: the detection is acted on all the same.
    std::optional<std::string> hash = CalcFileHash(file_path);
    std::optional<uint64_t> profile_owner;
    {
      std::lock_guard lock(mutex_);
      profile_owner = profile_owner_;
    }
    auto first_report = [&] {
      std::lock_guard lock(judging_mutex_);
      return reported_.emplace(file_path, judged->volume, judged->file).second;
    };
    if (owner && profile_owner && *owner != *profile_owner) {
      if (!first_report()) return;
      deps_.log.Warn("protect_file",
                     file_path + ": detected, but it is owned by another user (user id " +
                         std::to_string(*owner) + ") and was not quarantined",
                     {.hash = hash, .source = file_path});
      return;
    }
    std::string error;
    int added = deps_.quarantine_add(file_path, *judged, verdict.label(), &error);
    if (added < 0) {
      if (!first_report()) return;
      deps_.log.Warn("protect_file",
                     file_path + ": detected, but it could not be quarantined: " + error,
                     {.hash = hash, .source = file_path});
    } else if (added > 0) {
      deps_.log.Write("BLOCK", "File Block", {.hash = hash, .source = file_path});
    }
  } catch (...) {
    // A failure in one file's task touches nothing else.
    deps_.log.WarnCaught("protect_file_thread", {.source = file_path});
  }
}

}  // namespace zuvo::protect
