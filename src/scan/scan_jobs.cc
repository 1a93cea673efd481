#include "scan/scan_jobs.h"

#include <exception>

#include "core/clock.h"
#include "core/paths.h"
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
      deps_.page.Send("finishScan", Json::array({ScanCancelMessages(), 0}));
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
    state_.scan_errors = 0;
    state_.scan_start = start = Now();
    generation = ++state_.generation;
  }
  pool_.Submit([this, targets, generation, start] { scan_worker(targets, generation, start); });
}

void ScanJobs::stop_scan() {
  std::lock_guard lock(mutex_);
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
  if (!config_.Bool("suffix_switch")) return true;
  Json suffix = config_.List("suffix");
  std::string ext = ScanExtension(path);
  for (const Json& s : suffix) {
    if (s.is_string() && s.get_ref<const std::string&>() == ext) return true;
  }
  return false;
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
    {
      std::lock_guard lock(mutex_);
      if (state_.generation != generation) return;  // superseded while looking
      ++state_.scan_count;
    }
    ++tally->scanned;
    counted = true;
    if (!ExtensionPasses(path, explicit_target)) return;
    Verdict verdict = deps_.safe_scan_engine ? deps_.safe_scan_engine(path) : Verdict::Clean();
    if (verdict.error()) not_scanned(verdict.reason());
    answered = true;
    if (verdict.detected()) {
      ++tally->detections;
      bool current;
      {
        std::lock_guard lock(mutex_);
        current = state_.generation == generation;
        if (current) state_.virus_results.push_back(path);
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

void ScanJobs::scan_worker(const Json& targets, uint64_t generation, double start) {
  JobTally tally;
  double last_progress = -1;
  try {
    FileEnumerator files(targets);
    FoundFile found;
    while (files.Next(&found)) {
      {
        std::lock_guard lock(mutex_);
        if (!IsCurrent(generation)) break;
      }
      if (!found.error.empty()) {
        // A folder the walk could not open or list: what is in it was not
        // scanned, and the summary says so.
        log_.Write("WARN", "Scan Engine",
                   LogFields{.detail = found.error, .source = found.path, .success = false});
        ++tally.errors;
        std::lock_guard lock(mutex_);
        if (state_.generation == generation) ++state_.scan_errors;
        continue;
      }
      // Not checked for being there: a path past PATH_MAX is there for the
      // walk and the reading of files, not for a check by its whole path.
      auto path = NormPath(found.path, /*must_exist=*/false);
      if (!path) continue;
      double now = Now();
      if (last_progress < 0 || now - last_progress >= 0.05) {
        if (deps_.page.HasWindow()) {
          Hook("updateScanProgress", Json::array({PagePath(*path)}));
          last_progress = now;
        }
      }
      ScanOneFile(*path, found.explicit_target, generation, &tally);
    }
  } catch (const std::exception& e) {
    log_.Warn("scan_worker", e.what());
  }

  int64_t count, scanned, errors, elapsed;
  bool current;
  {
    std::lock_guard lock(mutex_);
    current = state_.generation == generation;
    if (current) {
      state_.scan_running = false;
      count = static_cast<int64_t>(state_.virus_results.size());
      scanned = state_.scan_count;
      errors = state_.scan_errors;
    } else {
      // A job that was stopped and superseded: its own figures, and the
      // new job's state is left alone.
      count = tally.detections;
      scanned = tally.scanned;
      errors = tally.errors;
    }
    elapsed = static_cast<int64_t>(Now() - start);
  }
  if (current) {
    Hook("finishScan", Json::array({ScanSummaryMessages(count, scanned, elapsed, errors), count}));
  }
  std::string detail = "Found " + std::to_string(count) + " viruses, scanned " +
                       std::to_string(scanned) + " files, time " + std::to_string(elapsed) + "s";
  if (errors > 0) detail += ", " + std::to_string(errors) + " files could not be scanned";
  log_.Write("INFO", "Scan Completed", LogFields{.detail = detail});
}

}  // namespace zuvo
