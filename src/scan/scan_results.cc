#include "scan/scan_results.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/paths.h"
#include "platform/directory.h"
#include "platform/filesystem.h"
#include "scan/scan_messages.h"

namespace zuvo {

ScanResults::ScanResults(ScanJobs& jobs, EventLog& log, Deps deps, Timing timing)
    : jobs_(jobs), log_(log), deps_(std::move(deps)), timing_(timing) {}

bool ScanResults::SolveOne(const std::string& path,
                           const std::optional<platform::FileIdentity>& judged,
                           const std::multimap<std::string, uint32_t>& runners) {
  std::optional<std::string> hash;
  bool hashed = false;
  std::unique_ptr<LockRelease> released;
  try {
    if (deps_.release_lock) released = deps_.release_lock(path);
    auto [first, last] = runners.equal_range(ComparisonForm(path));
    for (auto it = first; it != last; ++it) {
      if (deps_.kill_process) deps_.kill_process(it->second);
    }
    // The folder is reached one name at a time without following a link,
    // and the file goes relative to it only while it is the file judged: a
    // folder swapped for a link after the scan, or a file put in the
    // judged one's place, is never deleted.
    std::string error;
    platform::FolderHandle::Outcome outcome;
    std::unique_ptr<platform::FolderHandle> folder =
        platform::FolderHandle::OpenWithoutLinks(ParentPath(path), {}, &outcome, &error);
    if (!folder) throw std::runtime_error(error);
    const std::string name = BaseName(path);
    std::optional<platform::FolderHandle::Facts> facts = folder->Inspect(name);
    if (!facts)
      throw std::runtime_error(
          std::make_error_code(std::errc::no_such_file_or_directory).message());
    if (facts->is_dir) {
      throw std::runtime_error(std::make_error_code(std::errc::is_a_directory).message());
    }
    // The scan judges files, never links; a link here was put in since
    // (perhaps under the judged file's freed inode number).
    if (facts->is_link) throw std::runtime_error("a link, not the file the scan judged");
    if (!judged) throw std::runtime_error("the file judged by the scan is not known");
    if (!(facts->identity == *judged)) {
      throw std::runtime_error("not the file the scan judged: it was replaced since");
    }
    hash = CalcFileHash(path);
    hashed = true;
    bool deleted = false;
    for (int attempt = 0; attempt < timing_.attempts && !deleted; ++attempt) {
      deleted = folder->RemoveFile(name, judged, &error);
      if (!deleted) std::this_thread::sleep_for(timing_.retry_wait);
    }
    if (!deleted && !folder->RemoveFile(name, judged, &error)) {
      if (error.empty())
        error = std::make_error_code(std::errc::no_such_file_or_directory).message();
      throw std::runtime_error(error);
    }
    if (released) released->Dismiss();
    if (deps_.remove_from_quarantine) deps_.remove_from_quarantine(path);
    log_.Write("INFO", "Virus Delete",
               LogFields{.hash = hash, .source = path, .operate = true, .success = true});
    return true;
  } catch (const std::exception& e) {
    if (!hashed) hash = CalcFileHash(path);
    // Held as in quarantine, listed or not; a lock asked for while the
    // release above lasts is taken when it ends.
    if (deps_.lock_file && platform::PathExists(path)) deps_.lock_file(path);
    log_.Write(
        "SCAN", "Virus Delete",
        LogFields{
            .detail = e.what(), .hash = hash, .source = path, .operate = true, .success = false});
    return false;
  }
}

std::vector<std::string> ScanResults::solve_scan(const std::vector<std::string>& file_paths) {
  std::multimap<std::string, uint32_t> runners;
  if (deps_.process_images) {
    for (const auto& [pid, image] : deps_.process_images()) {
      runners.emplace(ComparisonForm(image), pid);
    }
  }
  bool window = deps_.page.HasWindow();
  std::vector<std::string> done;
  std::set<std::string> deleted;
  std::optional<std::chrono::steady_clock::time_point> last_progress;  // none sent yet
  // Only the detections of the last scan are deleted: anything else the page
  // might name (a folder, the working folder, any other file) is refused.
  const ScanState state = jobs_.state();
  const std::set<std::string> detections(state.virus_results.begin(), state.virus_results.end());
  const std::string working_folder = ComparisonForm(platform::CurrentDirectory());
  for (const std::string& given : file_paths) {
    std::optional<std::string> path;
    if (!given.empty()) path = NormPath(given, false);
    std::string refused;
    if (!path || path->empty()) {
      refused = "not a path";
    } else if (!detections.count(*path)) {
      refused = "not a detection of the last scan";
    } else if (ComparisonForm(*path) == working_folder || platform::IsDirectory(*path)) {
      refused = "a folder is never deleted";
    }
    if (!refused.empty()) {
      log_.Warn("solve_scan", refused, {.source = given});
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    if (window && (!last_progress || now - *last_progress >= ScanJobs::kProgressInterval)) {
      deps_.page.Send("updateDeleteProgress", Json::array({PagePath(*path)}));
      last_progress = now;
    }
    auto judged = state.result_identity.find(*path);
    if (SolveOne(
            *path,
            judged == state.result_identity.end() ? std::nullopt : std::optional(judged->second),
            runners)) {
      done.push_back(given);
      deleted.insert(*path);
    }
  }
  int64_t remaining = jobs_.DropResults(deleted);
  deps_.page.Send("finishScan",
                  Json::array({DeleteSummaryMessage(remaining, static_cast<int64_t>(done.size())),
                               remaining}));
  return done;
}

int64_t ScanResults::remove_virus_result(const std::vector<std::string>& paths) {
  std::set<std::string> drop;
  for (const std::string& p : paths) {
    // Paths that cannot be normalised are skipped.
    if (auto n = NormPath(p, false)) drop.insert(*n);
  }
  return jobs_.DropResults(drop);
}

}  // namespace zuvo
