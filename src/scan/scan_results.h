// Acting on the detections of the last scan: deleting files (ending the
// processes that run them first) and taking entries off the list.
#ifndef ZUVO_SCAN_SCAN_RESULTS_H_
#define ZUVO_SCAN_SCAN_RESULTS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/event_log.h"
#include "scan/scan_jobs.h"

namespace zuvo {

class ScanResults {
 public:
  struct Deps {
    // (process id, image path) of every running process with a known image.
    std::function<std::vector<std::pair<uint32_t, std::string>>()> process_images;
    std::function<bool(uint32_t pid)> kill_process;
    std::function<std::unique_ptr<LockRelease>(const std::string& path)> release_lock;
    // Locks the file as the quarantine does (not listing it).
    std::function<void(const std::string& path)> lock_file;
    std::function<void(const std::string& path)> remove_from_quarantine;
    PageLink page;
  };
  struct Timing {
    int attempts = 5;  // then one last attempt whose failure is reported
    std::chrono::milliseconds retry_wait{100};
  };

  ScanResults(ScanJobs& jobs, EventLog& log, Deps deps, Timing timing);
  ScanResults(ScanJobs& jobs, EventLog& log, Deps deps)
      : ScanResults(jobs, log, std::move(deps), Timing{}) {}
  ScanResults(const ScanResults&) = delete;
  ScanResults& operator=(const ScanResults&) = delete;

  // Deletes the given files; gives the paths (as given) whose files went.
  // Only paths among the last scan's detections are acted on; others (and
  // folders, the working folder, the empty path) are refused with a WARN
  // entry and left out of the answer.
  std::vector<std::string> solve_scan(const std::vector<std::string>& file_paths);
  // Takes the paths off the detections; gives how many are left.
  int64_t remove_virus_result(const std::vector<std::string>& paths);

 private:
  // One path: true when its file was deleted.
  // `judged`: the file the scan judged at `path`.
  bool SolveOne(const std::string& path, const std::optional<platform::FileIdentity>& judged,
                const std::multimap<std::string, uint32_t>& runners);

  ScanJobs& jobs_;
  EventLog& log_;
  Deps deps_;
  Timing timing_;
};

}  // namespace zuvo

#endif  // ZUVO_SCAN_SCAN_RESULTS_H_
