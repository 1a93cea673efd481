// Scan jobs: one at a time on the scan pool, walking files and folders,
// judging the files on workers of the job's own (the `scan_workers`
// setting; one per core by default), reporting progress and detections to
// the page as they are found and ending with a summary. The detections of the last job are what the
// result removal acts on.
#ifndef ZUVO_SCAN_SCAN_JOBS_H_
#define ZUVO_SCAN_SCAN_JOBS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/json.h"
#include "core/page_event.h"
#include "core/suffix_settings.h"
#include "core/worker_pool.h"
#include "engine/verdict.h"
#include "platform/file_identity.h"
#include "scan/scan_messages.h"

namespace zuvo {

struct FoundFile;

// A quarantined file's lock, released for as long as this object lives
// and taken again when it ends (unless dismissed: the file is gone).
class LockRelease {
 public:
  virtual ~LockRelease() = default;
  virtual void Dismiss() = 0;
};

// Job state, guarded by the jobs' own lock.
struct ScanState {
  bool scan_running = false;
  std::vector<std::string> virus_results;  // normalised paths, in detection order
  int64_t scan_count = 0;  // files judged (or being judged)
  // Files passed over by the executable-files setting, never judged.
  int64_t scan_skipped = 0;
  // Files of the current (or last) job that could not be read or judged.
  int64_t scan_errors = 0;
  double scan_start = 0;  // seconds since the epoch
  // Raised by every start: a worker whose number is no longer current was
  // stopped and superseded, and must not touch the new job's state.
  uint64_t generation = 0;
  // What the page shows again after a reload, of the current (or last) job.
  std::map<std::string, std::string> result_labels;  // path -> verdict label
  std::set<std::string> result_quarantined;          // detections already in quarantine
  std::map<std::string, Json> result_reasons;        // path -> the model's reasons, if any
  // path -> the file judged there (device and inode, read before it was
  // judged): removal deletes only that file, never one put in its place.
  std::map<std::string, platform::FileIdentity> result_identity;
  std::vector<std::string> missing_targets;  // named paths that do not exist
  bool stop_requested = false;
  // The job's worker has not ended yet (scan_running is cleared at once by
  // a stop; the worker still finishes its file).
  bool job_active = false;
  double scan_end = 0;       // 0 while running, and before the first job
  int64_t total_files = -1;  // known only when every target is a file
  Json summary;              // the messages of the job's finishScan; null until then
};

class ScanJobs {
 public:
  using Verdict = engine::Verdict;

  struct Deps {
    std::function<Verdict(const std::string& path)> safe_scan_engine;
    std::function<bool(const std::string& path)> is_in_whitelist;
    // Releases the path's quarantine lock if it holds one; null otherwise.
    std::function<std::unique_ptr<LockRelease>(const std::string& path)> release_lock;
    std::function<void(const std::string& path)> cloud_check;
    PageLink page;
    std::function<std::vector<std::string>()> select_files;
    std::function<std::vector<std::string>()> select_folder;
    std::function<Json()> smart_targets;
    std::function<std::vector<std::string>()> drive_roots;
    std::function<double()> now;  // seconds since the epoch; the wall clock when unset
    // Whether a detected file is on the quarantine list; may be null.
    std::function<bool(const std::string& path)> is_quarantined;
    // A job that ended with detections, whoever started it (the page, a
    // schedule, another instance's -scan); may be null.
    std::function<void(const ScanSummary& summary)> threats_found;
  };

  // Jobs run on a pool of two threads of this object's own.
  ScanJobs(ConfigStore& config, EventLog& log, Deps deps);
  ScanJobs(const ScanJobs&) = delete;
  ScanJobs& operator=(const ScanJobs&) = delete;
  ~ScanJobs() { Stop(); }

  // "smart", "file", "path" or "full"; anything else does nothing.
  void trigger_scan(const std::string& method);
  // A path or a (nested) list of paths. Dropped while a job runs.
  void start_scan(const Json& targets);
  // The running job ends before its next file.
  void stop_scan();
  // Ends the running job and joins the pool; nothing starts afterwards.
  void Stop();

  // A copy of the state.
  ScanState state() const;
  // The current (or last) job for the page, which asks again after a
  // reload: {"job", "running", "stopping", "stopped", "started", "finished",
  // "elapsed", "scanned", "errors", "total", "missing": [paths],
  // "summary": messages or null, "results": [{"path", "label", "quarantined", "reasons"}]}.
  Json get_scan_state() const;
  // Takes the normalised paths off the detections; gives how many are left.
  int64_t DropResults(const std::set<std::string>& paths);
  void SetResultsForTesting(std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    state_.result_identity.clear();
    for (const std::string& path : paths) {
      if (auto id = platform::IdentifyFile(path)) state_.result_identity[path] = *id;
    }
    state_.virus_results = std::move(paths);
  }

  // The job body (run on the scan pool).
  void scan_worker(const Json& targets, uint64_t generation, double start);

  static constexpr std::chrono::milliseconds kProgressInterval{50};
  // Paths the walk may be ahead of the workers, per worker.
  static constexpr size_t kQueuedPerWorker = 64;

  // How many files a job judges at once for the `scan_workers` setting:
  // 0 is one per core.
  static size_t WorkerCount(int64_t setting);

 private:
  // What one job counted itself, for a job that was superseded.
  struct JobTally {
    std::atomic<int64_t> scanned{0};
    std::atomic<int64_t> skipped{0};
    std::atomic<int64_t> detections{0};
    std::atomic<int64_t> errors{0};
  };
  // Notes the targets that name nothing and, when all are files, how many.
  void CheckTargets(const Json& targets, uint64_t generation);
  // When the job last told the page which file it is at (shared by its
  // workers).
  struct ProgressTimer {
    std::mutex mutex;
    double last = -1;
  };
  // One item of the walk: a folder that could not be listed, or a file.
  void HandleFound(const FoundFile& found, uint64_t generation, JobTally* tally,
                   ProgressTimer* progress);
  void ScanOneFile(const std::string& path, bool explicit_target, uint64_t generation,
                   JobTally* tally);
  bool IsCurrent(uint64_t generation) const;  // under mutex_
  bool ExtensionPasses(const std::string& path, bool explicit_target) const;
  // The extension settings, as of a generation of the settings.
  struct SuffixRule {
    uint64_t generation = 0;
    SuffixSettings settings;
  };
  // Read again only when the settings have changed: asked for every file.
  std::shared_ptr<const SuffixRule> CurrentSuffixRule() const;
  void Hook(const std::string& hook, const Json& args);
  double Now() const;

  ConfigStore& config_;
  EventLog& log_;
  Deps deps_;
  // Guards state_; held only for reads and writes of it, never while a file
  // is judged or the page is told.
  mutable std::mutex mutex_;
  ScanState state_;
  mutable std::mutex suffix_mutex_;  // guards suffix_rule_
  mutable std::shared_ptr<const SuffixRule> suffix_rule_;
  WorkerPool pool_{2};  // last: its jobs use the members above
};

// The extension a scan filters on: from the last dot of the file name, in
// lower case, dot included; empty when there is none.
std::string ScanExtension(const std::string& path);

}  // namespace zuvo

#endif  // ZUVO_SCAN_SCAN_JOBS_H_
