#include "scan/scan_jobs.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "core/bounded_queue.h"
#include "core/clock.h"
#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"
#include "scan/file_enumerator.h"
#include "scan/scan_messages.h"

namespace zuvo {

std::string ScanExtension(const std::string& path) {
  std::string name = BaseName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : platform::AsciiLower(name.substr(dot));
}

ScanJobs::ScanJobs(ConfigStore& config, EventLog& log, Deps deps)
    : config_(config), log_(log), deps_(std::move(deps)) {}

double ScanJobs::Now() const {
  return deps_.now ? deps_.now() : NowSeconds();
}

ScanState ScanJobs::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Json ScanJobs::get_scan_state() const {
  std::lock_guard lock(mutex_);
  const ScanState& s = state_;
  Json results = Json::array();
  for (const std::string& path : s.virus_results) {
    auto label = s.result_labels.find(path);
    auto reasons = s.result_reasons.find(path);
    results.push_back(
        {{"path", PagePath(path)},
         {"label", label == s.result_labels.end() ? "" : label->second},
         {"quarantined", s.result_quarantined.count(path) > 0},
         {"reasons", reasons == s.result_reasons.end() ? Json::array() : reasons->second}});
  }
  Json missing = Json::array();
  for (const std::string& path : s.missing_targets) missing.push_back(PagePath(path));
  bool started = s.generation > 0;
  double end = s.job_active ? Now() : s.scan_end;
  return Json{{"job", s.generation},
              {"running", s.job_active},
              {"stopping", s.job_active && s.stop_requested},
              {"stopped", !s.job_active && s.stop_requested},
              {"started", started ? Json(s.scan_start) : Json()},
              {"finished", started && !s.job_active ? Json(s.scan_end) : Json()},
              {"elapsed", started ? std::max(0.0, end - s.scan_start) : 0.0},
              {"scanned", s.scan_count},
              {"skipped", s.scan_skipped},
              {"errors", s.scan_errors},
              {"total", s.total_files >= 0 ? Json(s.total_files) : Json()},
              {"missing", missing},
              {"summary", s.summary},
              {"results", results}};
}

bool ScanJobs::IsCurrent(uint64_t generation) const {
  return state_.scan_running && state_.generation == generation;
}

void ScanJobs::Hook(const std::string& hook, const Json& args) {
  deps_.page.Post(hook, args);
}

void ScanJobs::trigger_scan(const std::string& method) {
  auto pick = [&](const std::function<std::vector<std::string>()>& dialog) {
    std::vector<std::string> chosen = dialog ? dialog() : std::vector<std::string>{};
    if (!chosen.empty()) {
      start_scan(Json(chosen));
    } else {
      deps_.page.Send("finishScan", Json::array({ScanCancelMessage(), 0}));
    }
  };
  if (method == "smart") {
    start_scan(deps_.smart_targets ? deps_.smart_targets() : Json::array());
  } else if (method == "file") {
    pick(deps_.select_files);
  } else if (method == "path") {
    pick(deps_.select_folder);
  } else if (method == "full") {
    start_scan(Json(deps_.drive_roots ? deps_.drive_roots() : std::vector<std::string>{}));
  }
}

void ScanJobs::start_scan(const Json& targets) {
  uint64_t generation;
  double start;
  {
    std::lock_guard lock(mutex_);
    if (state_.scan_running) return;
    state_.scan_running = true;
    state_.virus_results.clear();
    state_.scan_count = 0;
    state_.scan_skipped = 0;
    state_.scan_errors = 0;
    state_.result_labels.clear();
    state_.result_quarantined.clear();
    state_.result_reasons.clear();
    state_.result_identity.clear();
    state_.missing_targets.clear();
    state_.stop_requested = false;
    state_.job_active = true;
    state_.scan_end = 0;
    state_.total_files = -1;
    state_.summary = Json();
    state_.scan_start = start = Now();
    generation = ++state_.generation;
  }
  pool_.Submit([this, targets, generation, start] { scan_worker(targets, generation, start); });
}

void ScanJobs::stop_scan() {
  std::lock_guard lock(mutex_);
  if (state_.scan_running) state_.stop_requested = true;
  state_.scan_running = false;
}

void ScanJobs::Stop() {
  stop_scan();
  pool_.Stop();
}

int64_t ScanJobs::DropResults(const std::set<std::string>& paths) {
  std::lock_guard lock(mutex_);
  std::erase_if(state_.virus_results, [&](const std::string& r) { return paths.count(r) > 0; });
  return static_cast<int64_t>(state_.virus_results.size());
}

bool ScanJobs::ExtensionPasses(const std::string& path, bool explicit_target) const {
  if (explicit_target) return true;
  const std::shared_ptr<const SuffixRule> rule = CurrentSuffixRule();
  const SuffixSettings& suffixes = rule->settings;
  if (!suffixes.on) return true;
  const std::string ext = ScanExtension(path);
  return std::find(suffixes.suffixes.begin(), suffixes.suffixes.end(), ext) !=
         suffixes.suffixes.end();
}

std::shared_ptr<const ScanJobs::SuffixRule> ScanJobs::CurrentSuffixRule() const {
  // The generation is taken before the values: a change in between leaves
  // newer values under an older generation, read again at the next file.
  const uint64_t now = config_.Generation();
  {
    std::lock_guard lock(suffix_mutex_);
    if (suffix_rule_ && suffix_rule_->generation == now) return suffix_rule_;
  }
  auto rule = std::make_shared<SuffixRule>();
  rule->generation = now;
  rule->settings = ReadSuffixSettings(config_);
  std::lock_guard lock(suffix_mutex_);
  suffix_rule_ = rule;
  return rule;
}

void ScanJobs::ScanOneFile(const std::string& path, bool explicit_target, uint64_t generation,
                           JobTally* tally) {
  std::unique_ptr<LockRelease> released;
  bool counted = false;
  bool answered = false;  // the pipeline gave a verdict, or the file was passed over
  // Logs a failure; a counted file that got no verdict is counted apart,
  // once: it could not be read or judged.
  auto not_scanned = [&](const std::string& reason) {
    log_.Write("WARN", "Scan Engine",
               LogFields{.detail = reason, .source = path, .success = false});
    if (!counted || answered) return;
    answered = true;
    ++tally->errors;
    std::lock_guard lock(mutex_);
    if (state_.generation == generation) ++state_.scan_errors;
  };
  try {
    if (deps_.release_lock) released = deps_.release_lock(path);
    if (deps_.is_in_whitelist && deps_.is_in_whitelist(path)) return;
    // Passed over by the executable-files setting: counted apart, never as
    // judged.
    bool passes = ExtensionPasses(path, explicit_target);
    {
      std::lock_guard lock(mutex_);
      if (state_.generation != generation) return;  // superseded while looking
      ++(passes ? state_.scan_count : state_.scan_skipped);
    }
    if (!passes) {
      ++tally->skipped;
      return;
    }
    ++tally->scanned;
    counted = true;
    std::optional<platform::FileIdentity> identity = platform::IdentifyFile(path);
    Verdict verdict = deps_.safe_scan_engine ? deps_.safe_scan_engine(path) : Verdict::Clean();
    if (verdict.error()) not_scanned(verdict.reason());
    answered = true;
    if (verdict.detected()) {
      ++tally->detections;
      bool quarantined = deps_.is_quarantined && deps_.is_quarantined(path);
      bool current;
      {
        std::lock_guard lock(mutex_);
        current = state_.generation == generation;
        if (current) {
          state_.virus_results.push_back(path);
          state_.result_labels[path] = verdict.label();
          state_.result_reasons[path] = DetectionReasons(verdict);
          if (identity) state_.result_identity[path] = *identity;
          if (quarantined) state_.result_quarantined.insert(path);
        }
      }
      // The reasons go last, so a page that knows only label and path still
      // reads them as before.
      if (current) {
        Hook("addVirusResult",
             Json::array({verdict.label(), PagePath(path), DetectionReasons(verdict)}));
      }
      log_.Write(
          "SCAN", "Virus Detected",
          LogFields{
              .detail = DetectionDetail(verdict), .hash = CalcFileHash(path), .source = path});
    }
    if (deps_.cloud_check) deps_.cloud_check(path);
  } catch (const std::exception& e) {
    not_scanned(e.what());
  } catch (...) {
    not_scanned("unknown error");
  }
  // `released` ends here and locks the file again, also after an error.
}

void ScanJobs::CheckTargets(const Json& targets, uint64_t generation) {
  std::vector<std::string> missing;
  int64_t files = 0;
  bool all_files = true;
  std::function<void(const Json&)> visit = [&](const Json& t) {
    if (t.is_array()) {
      for (const Json& item : t) visit(item);
    } else if (t.is_string()) {
      const std::string& path = t.get_ref<const std::string&>();
      if (path.empty() || !platform::PathExists(path)) {
        missing.push_back(path);
      } else if (platform::IsDirectory(path)) {
        all_files = false;
      } else {
        ++files;
      }
    }
  };
  visit(targets);
  // A path that names nothing was not scanned: the user is told, not shown
  // "0 files" as if all were well.
  for (const std::string& path : missing) {
    log_.Write("WARN", "Scan Engine",
               LogFields{.detail = "no such file or folder", .source = path, .success = false});
  }
  std::lock_guard lock(mutex_);
  if (state_.generation != generation) return;
  state_.missing_targets = std::move(missing);
  state_.total_files = all_files ? files : -1;
}

size_t ScanJobs::WorkerCount(int64_t setting) {
  if (setting > 0) return static_cast<size_t>(std::min<int64_t>(setting, 64));
  return std::max(1u, std::thread::hardware_concurrency());
}

void ScanJobs::HandleFound(const FoundFile& found, uint64_t generation, JobTally* tally,
                           ProgressTimer* progress) {
  if (!found.error.empty()) {
    // A folder the walk could not open or list: what is in it was not
    // scanned, and the summary says so.
    log_.Write("WARN", "Scan Engine",
               LogFields{.detail = found.error, .source = found.path, .success = false});
    ++tally->errors;
    std::lock_guard lock(mutex_);
    if (state_.generation == generation) ++state_.scan_errors;
    return;
  }
  std::optional<std::string> path;
  try {
    // Not checked for being there: a path past PATH_MAX is there for the
    // walk and the reading of files, not for a check by its whole path.
    path = NormPath(found.path, /*must_exist=*/false);
    if (!path) return;
    bool tell = false;
    {
      std::lock_guard lock(progress->mutex);
      double now = Now();
      if ((progress->last < 0 || now - progress->last >= 0.05) && deps_.page.HasWindow()) {
        progress->last = now;
        tell = true;
      }
    }
    if (tell) Hook("updateScanProgress", Json::array({PagePath(*path)}));
  } catch (const std::exception& e) {
    // The file never reached its judging: it was not scanned, and the
    // summary says so (on a worker thread the failure would end the program).
    log_.Write("WARN", "Scan Engine",
               LogFields{.detail = e.what(), .source = found.path, .success = false});
    ++tally->errors;
    std::lock_guard lock(mutex_);
    if (state_.generation == generation) ++state_.scan_errors;
    return;
  }
  ScanOneFile(*path, found.explicit_target, generation, tally);
}

void ScanJobs::scan_worker(const Json& targets, uint64_t generation, double start) {
  JobTally tally;
  ProgressTimer progress;
  auto is_current = [&] {
    std::lock_guard lock(mutex_);
    return IsCurrent(generation);
  };
  const size_t workers = WorkerCount(config_.Int("scan_workers"));
  // The walk stays lazy: it runs ahead of the workers by a bounded queue,
  // so memory stays flat however many files a drive holds.
  BoundedQueue<FoundFile> queue(workers * kQueuedPerWorker);
  std::vector<std::thread> threads;
  auto work = [&] {
    for (FoundFile found; queue.Pop(&found);) {
      // Each worker stops before its next file, and lets the walk go.
      if (!is_current()) {
        queue.Abandon();
        break;
      }
      HandleFound(found, generation, &tally, &progress);
    }
  };
  try {
    CheckTargets(targets, generation);
    if (workers > 1) {
      for (size_t i = 0; i < workers; ++i) threads.emplace_back(work);
    }
    FileEnumerator files(targets);
    FoundFile found;
    while (files.Next(&found)) {
      if (!is_current()) break;
      if (threads.empty()) {
        HandleFound(found, generation, &tally, &progress);
      } else if (!found.error.empty()) {
        HandleFound(found, generation, &tally, &progress);  // no file to judge
      } else if (!queue.Push(std::move(found))) {
        break;
      }
    }
  } catch (const std::exception& e) {
    log_.Warn("scan_worker", e.what());
  }
  // Stopped: what still waits is dropped and the workers end after their
  // current file. Either way the job ends only once none is left running.
  if (is_current()) {
    queue.Close();
  } else {
    queue.Abandon();
  }
  for (std::thread& t : threads) t.join();

  ScanSummary summary;
  bool current;
  {
    std::lock_guard lock(mutex_);
    current = state_.generation == generation;
    if (current) {
      state_.scan_running = false;
      summary.count = static_cast<int64_t>(state_.virus_results.size());
      summary.judged = state_.scan_count;
      summary.skipped = state_.scan_skipped;
      summary.unscanned = state_.scan_errors;
      summary.stopped = state_.stop_requested;
      state_.scan_end = Now();
      state_.job_active = false;
    } else {
      // A job that was stopped and superseded: its own figures, and the
      // new job's state is left alone.
      summary.count = tally.detections;
      summary.judged = tally.scanned;
      summary.skipped = tally.skipped;
      summary.unscanned = tally.errors;
      summary.stopped = true;
    }
    summary.elapsed = static_cast<int64_t>(Now() - start);
  }
  if (current) {
    Json message = ScanSummaryMessage(summary);
    {
      std::lock_guard lock(mutex_);
      if (state_.generation == generation) state_.summary = message;
    }
    Hook("finishScan", Json::array({message, summary.count}));
    if (summary.count > 0 && deps_.threats_found) deps_.threats_found(summary);
  }
  // A stopped scan is never logged as completed.
  log_.Write("INFO", summary.stopped ? "Scan Stopped" : "Scan Completed",
             LogFields{.detail = ScanSummaryDetail(summary)});
}

}  // namespace zuvo
