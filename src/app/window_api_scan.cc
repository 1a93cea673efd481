// The application object's scanning side: the engine start-up sequence and
// the wiring of the scan jobs, their results and the process views.
#include <algorithm>
#include <exception>

#include "app/window_api.h"
#include "platform/directory.h"
#include "scan/smart_targets.h"

namespace zuvo {

void WindowAPI::InitScanning() {
  process_views_ = std::make_unique<tools::ProcessViews>(lock_io, *log_, paths_.file_zuvo);

  ScanJobs::Deps jobs;
  // Until the engine is built into this program every verdict is clean, as
  // it is before the engines have loaded.
  jobs.safe_scan_engine = [](const std::string&) -> ScanJobs::Verdict { return std::nullopt; };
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
  results.has_window = [this] { return window() != nullptr; };
  results.evaluate_script = [this](const std::string& script) { return evaluate_script(script); };
  scan_results_ = std::make_unique<ScanResults>(*scan_jobs_, *log_, std::move(results));
}

void WindowAPI::init_engine_thread() {
  try {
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
  } catch (const std::exception& e) {
    log_->Warn("init_engine_thread", e.what());
  }
}

}  // namespace zuvo
