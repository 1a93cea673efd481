// The application object's scanning side: the engines and the verdict
// pipeline, the engine start-up sequence, and the wiring of the scan jobs,
// their results and the process views.
#include <algorithm>
#include <exception>

#include "app/window_api.h"
#include "platform/directory.h"
#include "scan/smart_targets.h"

namespace zuvo {
namespace {

// A quarantined file released for as long as a scan or a deletion needs it.
class ScopedLockRelease : public LockRelease {
 public:
  ScopedLockRelease(QuarantineLocks& locks, const std::string& path) : scope_(locks, path) {}
  void Dismiss() override { scope_.Dismiss(); }

 private:
  QuarantineLocks::ScopedRelease scope_;
};

}  // namespace

void WindowAPI::InitEngines() {
  heuristic_ = std::make_unique<engine::rule_scanner>();
  properties_ = std::make_unique<engine::pe_scanner>();
  VerdictPipeline::Engines engines;
  engines.model = [this](const std::string& path, const platform::FileContents* contents,
                         const engine::WholeFileStats* whole_file, bool enhanced) -> Verdict {
    return properties_->pe_scan(path, contents, whole_file, enhanced);
  };
  engines.rules = [this](const std::string& path, const platform::FileContents* contents) -> Verdict {
    return heuristic_->yara_scan(path, contents);
  };
  engines.prepare = [this](const platform::FileContents& contents) {
    return properties_->prepare(contents);
  };
  pipeline_ = std::make_unique<VerdictPipeline>(
      lock_file_ops,
      [this] {
        return VerdictPipeline::Switches{config_->Bool("extension_switch"),
                                         config_->Bool("sensitive_switch")};
      },
      std::move(engines));
}

void WindowAPI::InitScanning() {
  process_views_ = std::make_unique<tools::ProcessViews>(lock_io, *log_, paths_.file_zuvo);
  auto release = [this](const std::string& path) -> std::unique_ptr<LockRelease> {
    return std::make_unique<ScopedLockRelease>(*virus_lock_, path);
  };

  ScanJobs::Deps jobs;
  jobs.safe_scan_engine = [this](const std::string& path) { return safe_scan_engine(path); };
  jobs.is_in_whitelist = [this](const std::string& path) { return is_in_whitelist(path); };
  jobs.release_lock = release;
  // The cloud queue is made after the scan jobs; offers before then drop.
  jobs.cloud_check = [this](const std::string& path) {
    if (cloud_queue_) cloud_queue_->cloud_check(path);
  };
  jobs.has_window = [this] { return window() != nullptr; };
  jobs.push_script = [this](const std::string& script) { push_script(script); };
  jobs.evaluate_script = [this](const std::string& script) { return evaluate_script(script); };
  jobs.select_files = [this] { return select_files(); };
  jobs.select_folder = [this] { return select_folder(); };
  jobs.smart_targets = [this] {
    return SmartScanTargets({paths_.path_user, paths_.path_config, paths_.path_system});
  };
  jobs.drive_roots = [] { return platform::DriveRoots(); };
  scan_jobs_ = std::make_unique<ScanJobs>(lock_virus, *config_, *log_, *scan_pool_, std::move(jobs));

  ScanResults::Deps results;
  results.process_images = [this] {
    std::vector<std::pair<uint32_t, std::string>> images;
    for (const tools::ProcessRecord& r : get_process_list()) {
      if (r.path != tools::kNoPath) images.emplace_back(r.pid, r.path);
    }
    return images;
  };
  results.kill_process = [this](uint32_t pid) { return kill_process(pid); };
  results.release_lock = release;
  results.lock_file = [this](const std::string& path) { lock_file(path, true); };
  results.remove_from_quarantine = [this](const std::string& path) {
    remove_list_items("quarantine", Json::array({path}));
  };
  results.has_window = [this] { return window() != nullptr; };
  results.evaluate_script = [this](const std::string& script) { return evaluate_script(script); };
  scan_results_ = std::make_unique<ScanResults>(*scan_jobs_, *log_, std::move(results));
}

void WindowAPI::init_engine_thread() {
  try {
    // Quarantined files are locked again and the program trusts itself,
    // each on a thread of its own (an object built without background
    // threads, as tests build it, whitelists itself here and relocks
    // nothing). The boot-record backup and the pop-up loop join when their
    // features do.
    if (start_threads_) {
      StartDaemonThread([this] { relock_file(); });
      StartDaemonThread([this] { init_whitelist(); });
    } else {
      init_whitelist();
    }
    // Rules first, then the model; one entry per engine file found, a
    // warning instead for one that failed to load (or for a folder that gave
    // the engine nothing to judge with).
    auto log_file = [this](const std::string& file, const std::string& error) {
      if (error.empty()) {
        write_log("INFO", "Load Engine", LogFields{.source = BaseName(file)});
      } else {
        write_log("WARN", "Engine Load Failed",
                  LogFields{.detail = error, .source = BaseName(file), .success = false});
      }
    };
    heuristic_->load_path(paths_.path_heuristic, log_file);
    properties_->load_path(paths_.path_properties, log_file);
    write_log("INFO", "System", LogFields{.detail = "Engine Initialization Complete"});

    const auto& args = paths_.args_zuvo;
    auto scan = std::find(args.begin(), args.end(), "-scan");
    if (scan != args.end() && scan + 1 != args.end()) {
      const std::string& path = *(scan + 1);
      // With no page to take it (a machine without a display), scan it
      // ourselves rather than drop the request.
      if (!(window() && evaluate_script(HookScript("triggerContextScan",
                                                   Json::array({PagePath(path)}))))) {
        start_scan(path);
      }
    }

    // The shell integration and the protections join this sequence when
    // their features do; their switches are read here then.
  } catch (const std::exception& e) {
    log_->Warn("init_engine_thread", e.what());
  }
}

}  // namespace zuvo
