#include "app/window_api.h"

#include "core/catalogue.h"
#include "platform/machine_policy.h"
#include "core/machine_policy.h"
#include "core/system_log_record.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/engine_startup.h"
#include "app/main_window.h"
#include "app/shell_integration.h"
#include "app/tray.h"
#include "app/update_check.h"
#include "core/config_store.h"
#include "core/event_log.h"
#include "core/paths.h"
#include "core/worker_pool.h"
#include "engine/cloud/cloud_scanner.h"
#include "engine/model/onnx_runtime.h"
#include "engine/model/pe_scanner.h"
#include "engine/rules/rule_scanner.h"
#include "lists/named_lists.h"
#include "lists/quarantine_locks.h"
#include "platform/boot_record.h"
#include "platform/caught.h"
#include "platform/desktop.h"
#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/registry.h"
#include "platform/single_instance.h"
#include "platform/system_libraries.h"
#include "platform/thread_priority.h"
#include "processes/process_scope.h"
#include "protect/driver_protection.h"
#include "protect/file_protection.h"
#include "protect/network_protection.h"
#include "protect/popup_interception.h"
#include "protect/process_protection.h"
#include "protect/system_protection.h"
#include "scan/cloud_check_queue.h"
#include "scan/quarantine_access.h"
#include "scan/scan_jobs.h"
#include "scan/scan_results.h"
#include "scan/scheduled_scans.h"
#include "scan/smart_targets.h"
#include "scan/verdict_pipeline.h"
#include "tools/junk_cleaner.h"
#include "tools/memory_optimizer.h"
#include "tools/process_views.h"
#include "tools/startup_manager.h"
#include "tools/system_repair.h"

namespace zuvo {
namespace {

// The protection switches in the page's order. A switch whose protection
// this build lacks cannot be turned on, and a driver switch left on makes
// start-up turn it off with a warning.
const char* const kProtectionSwitches[] = {"process_switch", "document_switch", "system_switch",
                                           "driver_switch", "network_switch"};

// Tests and benchmarks on shared machines keep the process-ending
// protections to the processes below one of their own: this variable names
// it. Unset, as in every real start, every process is watched.
ProcessScope TestProcessScope() {
  std::optional<std::string> root = platform::GetEnv("ZUVO_TEST_PROCESS_SCOPE");
  if (!root || root->empty()) return {};
  uint32_t pid = static_cast<uint32_t>(std::strtoul(root->c_str(), nullptr, 10));
  return DescendantsOf(pid);
}

// The disks whose boot records are guarded. Tests name image files here
// (separated by ';') so that no real disk is ever opened.
std::vector<std::string> BootDevices() {
  std::optional<std::string> listed = platform::GetEnv("ZUVO_TEST_BOOT_DEVICES");
  if (!listed) return platform::BootDevices(26);
  std::vector<std::string> devices;
  size_t start = 0;
  while (start <= listed->size()) {
    size_t end = std::min(listed->find(';', start), listed->size());
    if (end > start) devices.push_back(listed->substr(start, end - start));
    start = end + 1;
  }
  return devices;
}

// A quarantined file released for as long as a scan or a deletion needs it.
class ScopedLockRelease : public LockRelease {
 public:
  ScopedLockRelease(QuarantineLocks& locks, const std::string& path) : scope_(locks, path) {}
  void Dismiss() override { scope_.Dismiss(); }

 private:
  QuarantineLocks::ScopedRelease scope_;
};

}  // namespace

WindowAPI::WindowAPI(AppPaths paths, CommandLine command_line, std::string instance_name)
    : paths_(std::move(paths)),
      command_line_(std::move(command_line)),
      instance_name_(std::move(instance_name)) {
  // Still one thread: the place to set what the model runtime reads.
  engine::DisableOnnxRuntimeTelemetry();
  // A filter that died with an earlier run (a crash, a power cut) left the
  // program's folders unchangeable: given back before the first save.
  protect::DriverProtection::GiveBackFlagsOfADeadFilter(ParentPath(paths_.file_zuvo),
                                                        paths_.path_data);
  log_ = std::make_unique<EventLog>(paths_.file_log);
  // Failures caught where no log is at hand (worker pools, thread groups,
  // the page's event queue) land in this one.
  platform::SetCaughtSink([log = log_.get()](std::string_view where, const std::string& what) {
    log->Warn(where, what);
  });
  // A library that cannot be loaded is reported; whatever needs it fails by
  // its own rule when used.
  for (const auto& failure : platform::LoadSystemLibraries()) {
    log_->Warn("init_windll", failure.name + ": " + failure.error);
  }
  config_ = std::make_unique<ConfigStore>(*log_, paths_.file_config);
  // The tray's, the notifications' and the dialogs' words: the page's own
  // catalogues.
  config_->SetCatalogue(std::make_shared<Catalogue>(
      JoinPath(JoinPath(paths_.path_interface, "static"), "locales")));
  window_ = std::make_unique<MainWindow>(*log_);
  quarantine_ =
      std::make_unique<QuarantineLocks>(*log_, platform::FileLocker::Create(paths_.path_data));
  // Whitelist edits reach the filter driver while it is connected.
  lists_ = std::make_unique<NamedLists>(
      *config_, *log_, *quarantine_, [this](const std::string& path, bool add) {
        return driver_protection_ && driver_protection_->sync_driver_whitelist(path, add);
      });
  BuildEngines();
  cloud_ = std::make_unique<CloudScanner>();
  quarantine_access_ = QuarantineAccessOver(*quarantine_);
  cloud_queue_ = std::make_unique<CloudCheckQueue>(
      CloudCheckQueue::Deps{*config_, *log_, *cloud_, *quarantine_access_});
  process_views_ = std::make_unique<tools::ProcessViews>(*log_, paths_.file_zuvo);
  BuildTools();
  shell_ = std::make_unique<ShellIntegration>(
      ShellIntegration::Deps{*config_, *log_, paths_.file_zuvo, registry_.get()});
  updates_ = std::make_unique<UpdateCheck>(UpdateCheck::Deps{
      *config_, *window_, [this](const std::string& url) { return shell_->open_url(url); }});
  BuildScanning();
  tray_ = std::make_unique<Tray>(
      Tray::Deps{*config_, *log_,
                 JoinPath(JoinPath(JoinPath(paths_.path_interface, "static"), "img"), "icon.ico"),
                 [this] { window_->restore_from_tray(); },
                 [this] { memory_optimizer_->optimize_memory(); }, [this] { close(); }});
  tray_->SetUpdateCheck([this] { updates_->tray_check_update(); });
  WireConfiguration();
}

WindowAPI::~WindowAPI() {
  close();
  platform::SetCaughtSink(nullptr);  // before the log goes
}

void WindowAPI::BuildEngines() {
  heuristic_ = std::make_unique<engine::RuleScanner>();
  properties_ = std::make_unique<engine::PeScanner>();
  VerdictPipeline::Engines engines;
  engines.model = [this](const std::string& path, const platform::FileContents* contents,
                         const engine::WholeFileStats* whole_file, bool enhanced) {
    return properties_->pe_scan(path, contents, whole_file, enhanced);
  };
  engines.rules = [this](const std::string& path, const platform::FileContents* contents) {
    return heuristic_->yara_scan(path, contents);
  };
  engines.prepare = [this](const platform::FileContents& contents) {
    return properties_->prepare(contents);
  };
  verdicts_ = std::make_unique<VerdictPipeline>(SwitchesFrom(*config_), std::move(engines));
}

void WindowAPI::BuildTools() {
  tools::JunkCleaner::Deps junk{*log_, paths_.path_temp, paths_.path_system};
  junk.page = window_->Link();
  junk_cleaner_ = std::make_unique<tools::JunkCleaner>(std::move(junk));

  tools::MemoryOptimizer::Deps memory{*config_, *log_};
  memory.own_pid = platform::ProcessId();
  memory.scope = TestProcessScope();
  // The page's panel always hears the result (it waits for it), and the
  // tray shows it as a notification where there is one.
  memory.notify = [this](int trimmed) {
    Json params = {{"count", trimmed}};
    window_->Post(PageEvent{"memoryOptimized",
                            Json::array({Json{{"key", "tray.optimize"}},
                                         Json{{"key", "notice.memory_freed"}, {"params", params}}})});
    if (tray_) {
      tray_->show_notification(config_->LocalText("tray.optimize"),
                               config_->LocalText("notice.memory_freed", params));
    }
  };
  memory_optimizer_ = std::make_unique<tools::MemoryOptimizer>(std::move(memory));

  registry_ = platform::OpenSystemRegistry(paths_.path_data);
  tools::StartupManager::Deps startup{*log_, *registry_};
  startup.system_root = paths_.path_system;
  startup.work_folder = paths_.path_data;
  startup_manager_ = std::make_unique<tools::StartupManager>(std::move(startup));
}

void WindowAPI::BuildScanning() {
  auto release = [this](const std::string& path) -> std::unique_ptr<LockRelease> {
    return std::make_unique<ScopedLockRelease>(*quarantine_, path);
  };

  ScanJobs::Deps jobs;
  jobs.safe_scan_engine = [this](const std::string& path) {
    return verdicts_->safe_scan_engine(path);
  };
  jobs.is_in_whitelist = [this](const std::string& path) { return lists_->is_in_whitelist(path); };
  jobs.release_lock = release;
  jobs.cloud_check = [this](const std::string& path) { cloud_queue_->cloud_check(path); };
  jobs.page = window_->Link();
  jobs.select_files = [this] { return window_->select_files(); };
  jobs.select_folder = [this] { return window_->select_folder(); };
  jobs.smart_targets = [this] {
    return SmartScanTargets({paths_.path_user, paths_.path_config, paths_.path_system});
  };
  jobs.drive_roots = [] { return platform::DriveRoots(); };
  jobs.is_quarantined = [this](const std::string& path) {
    const std::string form = ComparisonForm(path);
    for (const Json& entry : config_->List("quarantine")) {
      const Json* file = entry.is_object() && entry.contains("file") ? &entry["file"] : nullptr;
      if (file && file->is_string() && ComparisonForm(file->get<std::string>()) == form) {
        return true;
      }
    }
    return false;
  };
  // A scan that finds threats says so on the desktop too: a scheduled one
  // may run with nobody looking at the page.
  jobs.threats_found = [this](const ScanSummary& summary) {
    if (!tray_) return;
    Json params = {{"count", summary.count}, {"judged", summary.judged}};
    tray_->show_notification(config_->LocalText("notice.scan_threats_title"),
                             config_->LocalText("notice.scan_threats", params));
  };
  scan_jobs_ = std::make_unique<ScanJobs>(*config_, *log_, std::move(jobs));
  scheduled_scans_ = std::make_unique<ScheduledScans>(
      *log_, ScheduledScans::Deps{
                 .read_schedule = [this] { return config_->Value("scan_schedule"); },
                 .scan_running = [this] { return scan_jobs_->state().scan_running; },
                 .start = [this](const std::string& kind) { scan_jobs_->trigger_scan(kind); },
             });

  ScanResults::Deps results;
  results.process_images = [] {
    std::vector<std::pair<uint32_t, std::string>> images;
    for (const tools::ProcessRecord& r : tools::get_process_list()) {
      if (r.path != tools::kNoPath) images.emplace_back(r.pid, r.path);
    }
    return images;
  };
  results.kill_process = [this](uint32_t pid) { return process_views_->kill_process(pid); };
  results.release_lock = release;
  results.lock_file = [this](const std::string& path) { quarantine_->lock_file(path, true); };
  results.remove_from_quarantine = [this](const std::string& path) {
    // The file is gone whatever the list says; a failed save is logged.
    try {
      lists_->remove_list_items("quarantine", Json::array({path}));
    } catch (const std::exception& e) {
      log_->Warn("remove_list_items", e.what(), {.source = path});
    }
  };
  results.page = window_->Link();
  scan_results_ = std::make_unique<ScanResults>(*scan_jobs_, *log_, std::move(results));
  BuildProtections();

  EngineStartup::Deps startup{*log_, *config_};
  startup.backup_mbr = [this] { system_repair_->backup_mbr(); };
  startup.relock_loop = [this](const StopSignal& stop) {
    quarantine_->RunRelockLoop(stop, [this] { return lists_->ListCopy("quarantine"); });
  };
  startup.popup_loop = [this](const StopSignal& stop) { popups_->popup_intercept_thread(stop); };
  startup.init_whitelist = [this] {
    try {
      lists_->init_whitelist(paths_.file_zuvo);
    } catch (const std::exception& e) {
      log_->Warn("init_whitelist", e.what());
    }
  };
  auto loader = [](auto& engine, const std::string& folder) {
    return
        [&engine, folder](const EngineStartup::FileReport& report) -> std::optional<std::string> {
          engine::EngineStatus status = engine.load_path(folder, report);
          if (status.available()) return std::nullopt;
          return status.reason;
        };
  };
  startup.load_rules = loader(*heuristic_, paths_.path_heuristic);
  startup.load_model = loader(*properties_, paths_.path_properties);
  startup.scan_path = command_line_.scan_path;
  startup.hand_to_page = [this](const std::string& path) {
    return window_->trigger_context_scan(path);
  };
  startup.scan_directly = [this](const std::string& path) { scan_jobs_->start_scan(path); };
  startup.apply_shell_switches = [this] { shell_->ApplySwitches(); };
  startup.protections = ProtectionTable();
  engine_ = std::make_unique<EngineStartup>(std::move(startup));
}

void WindowAPI::BuildProtections() {
  ProcessScope scope = TestProcessScope();
  // New files and connections are judged as background work: a burst of
  // them (an archive unpacked, a build) must not slow the user's own work,
  // and the judging catches up as soon as that leaves room.
  protect_pool_ = std::make_unique<WorkerPool>(8, [] { platform::LowerCurrentThreadPriority(); });
  auto whitelisted = [this](const std::string& path) { return lists_->is_in_whitelist(path); };

  auto judge = [this](const std::string& path) { return verdicts_->safe_scan_engine(path); };
  auto cloud_check = [this](const std::string& path) { cloud_queue_->cloud_check(path); };

  protect::ProcessProtection::Deps process{*config_, *log_, paths_.file_zuvo, paths_.path_system};
  process.safe_scan_engine = judge;
  process.is_in_whitelist = whitelisted;
  process.cloud_check = cloud_check;
  process.scope = scope;
  // Programs are judged before they run on every file system that can hold
  // them; a test scope narrows that to the mounts the test names (';'
  // separated), or to none.
  process.use_permission_events = !scope;
  if (std::optional<std::string> mounts = platform::GetEnv("ZUVO_TEST_GUARD_MOUNTS")) {
    size_t start = 0;
    while (start < mounts->size()) {
      size_t end = std::min(mounts->find(';', start), mounts->size());
      if (end > start) process.guard_mounts.push_back(mounts->substr(start, end - start));
      start = end + 1;
    }
    process.use_permission_events = !process.guard_mounts.empty();
  } else if (scope) {
    process.use_permission_events = false;
  }
  process_protection_ = std::make_unique<protect::ProcessProtection>(std::move(process));

  protect::FileProtection::Deps file{*config_, *log_, *protect_pool_, paths_.path_user,
                                     paths_.path_temp};
  file.safe_scan_engine = judge;
  file.is_in_whitelist = whitelisted;
  file.cloud_check = cloud_check;
  file.is_quarantined = [this](const std::string& path) { return quarantine_->IsLocked(path); };
  file.quarantine_add = [this](const std::string& path, const platform::FileIdentity& judged,
                               const std::string& label, std::string* error) {
    // A list that is full or a save that fails counts as not quarantined.
    return lists_->quarantine_judged(path, judged, label, error);
  };
  file_protection_ = std::make_unique<protect::FileProtection>(std::move(file));

  protect::NetworkProtection::Deps network{*config_, *log_, *protect_pool_};
  network.in_network_list = [this](const std::string& address) {
    return heuristic_->in_network(address);
  };
  network.network_addresses = [this] { return heuristic_->network(); };
  network.is_in_whitelist = whitelisted;
  network.scope = scope;
  network.own_image = paths_.file_zuvo;
  // A real start guards the whole machine in the kernel; a scoped test run
  // only the cgroup it names, or polls.
  if (!scope) {
    network.kernel_cgroup = "";
  } else if (auto cgroup = platform::GetEnv("ZUVO_TEST_NETWORK_CGROUP")) {
    network.kernel_cgroup = *cgroup;
  }
  network_protection_ = std::make_unique<protect::NetworkProtection>(std::move(network));

  protect::DriverProtection::Deps driver{*config_, *log_, ParentPath(paths_.file_zuvo),
                                         paths_.path_data};
  driver.is_in_whitelist = whitelisted;
  driver.white_list = [this] { return config_->List("white_list"); };
  driver.kill_process = [this](uint32_t pid) { return process_views_->kill_process(pid); };
  driver.scope = scope;
  driver_protection_ = std::make_unique<protect::DriverProtection>(std::move(driver));

  tools::SystemRepair::Deps repair{*log_};
#if defined(_WIN32)
  // Only Windows has the registry settings the repairs look after.
  repair.registry = registry_.get();
#else
  // Elsewhere the dynamic linker's preload list stands in for the hijacks;
  // tests name a file of their own.
  repair.preload_file = platform::GetEnv("ZUVO_TEST_PRELOAD_FILE").value_or("/etc/ld.so.preload");
#endif
  repair.boot_devices = BootDevices();
  repair.path_system = paths_.path_system;
  repair.path_appdata = platform::GetEnv("APPDATA").value_or("");
  repair.apply_wallpaper = platform::ApplyDesktopWallpaper;
  system_repair_ = std::make_unique<tools::SystemRepair>(std::move(repair));
  system_protection_ = std::make_unique<protect::SystemProtection>(
      protect::SystemProtection::Deps{*config_, *log_, *system_repair_});

  protect::PopupInterception::Deps popups{*config_};
  popups.own_pid = platform::ProcessId();
  popups.kill_process = [this](uint32_t pid) { return process_views_->kill_process(pid); };
  popups.scope = scope;
  popups.step_aside = [this](bool aside) {
    if (aside) {
      window_->hide_window();
    } else {
      window_->restore_from_tray();
    }
  };
  popups_ = std::make_unique<protect::PopupInterception>(std::move(popups));
}

// Each switch's protection, in the page's order; a null start is a feature
// this build lacks.
std::vector<Protection> WindowAPI::ProtectionTable() {
  auto entry = [](const char* key, auto* component, std::vector<std::string> actions) {
    return Protection{key, [component] { return component->Start(); },
                      [component] { component->Stop(); }, std::move(actions), nullptr};
  };
  Protection driver = entry("driver_switch", driver_protection_.get(), {"Driver Block"});
  driver.last_error = [this] { return driver_protection_->last_error(); };
  // Whether a filter really runs: a stopped or dead one is restarted, and
  // meanwhile the status view must not show the protection as working.
  driver.mode = [this] { return Json{{"running", driver_protection_->running()}}; };
  Protection process =
      entry("process_switch", process_protection_.get(), {"Process Block", "Process DLL Block"});
  process.mode = [this] { return process_protection_->mode(); };
  Protection network = entry("network_switch", network_protection_.get(), {"Network Block"});
  network.mode = [this] {
    // Off, it says only that; polling says why it is not in the kernel.
    auto mode = network_protection_->mode();
    Json info{{"running", mode != protect::NetworkProtection::Mode::kOff}};
    if (mode == protect::NetworkProtection::Mode::kOff) return info;
    info["mode"] = protect::NetworkProtection::ModeName(mode);
    if (mode == protect::NetworkProtection::Mode::kPolling) {
      info["reason"] = network_protection_->polling_reason();
    }
    return info;
  };
  return {
      process,
      entry("document_switch", file_protection_.get(), {"File Block"}),
      entry("system_switch", system_protection_.get(), {"System Block"}),
      driver,
      network,
  };
}

void WindowAPI::WireConfiguration() {
  // The engine switches change what the engines say: judge every file afresh.
  ConnectToConfig(*config_, *verdicts_);
  config_->SetRevertHook([this](const std::string& key) {
    // The page says why, when the protection knows.
    std::string reason = engine_->ProtectionError(key);
    if (reason.empty()) reason = shell_->LastError(key);
    window_->Send(
        {"revertSwitch", reason.empty() ? Json::array({key}) : Json::array({key, reason})});
  });
  // Turning a switch on starts its protection at once; one this build lacks
  // (or one that cannot start) is turned back. Turning it off always works.
  for (const char* key : kProtectionSwitches) {
    config_->SetSideEffect(key, [this, key = std::string(key)](bool on) {
      if (!on) {
        engine_->StopProtection(key);
        return SideEffectResult::Ok();
      }
      return engine_->StartProtection(key) ? SideEffectResult::Ok() : SideEffectResult::Failed();
    });
  }
  // The autostart and scan entries are made or removed at once; a switch
  // whose change fails goes back, with the reason.
  config_->SetSideEffect("autostart_switch", [this](bool on) {
    return shell_->manage_autostart(on) ? SideEffectResult::Ok() : SideEffectResult::Failed();
  });
  config_->SetSideEffect("context_switch", [this](bool on) {
    return shell_->register_context_menu(on) ? SideEffectResult::Ok() : SideEffectResult::Failed();
  });
  // Turned off, freezing ends at once for every process still being checked.
  config_->SetSideEffect("suspend_switch", [this](bool on) {
    if (!on) process_protection_->ResumeAll();
    return SideEffectResult::Ok();
  });
  log_->SetBlockNotify([this](const Json& entry) {
    engine_->NoteBlock(entry);
    tray_->NoteBlock(entry);
  });
  config_->SetLanguageHook([this] { tray_->RefreshMenu(); });
  config_->SetSideEffect("system_log_switch", [this](bool on) {
    system_log_on_ = on;
    return SideEffectResult::Ok();
  });
  system_log_ = platform::OpenSystemLog();
  log_->SetSystemSink([this](const Json& entry) {
    if (system_log_on_ && system_log_) system_log_->Send(SystemLogRecordOf(entry));
  });
}

void WindowAPI::ApplyMachinePolicy(bool starting) {
  std::string error;
  std::optional<std::string> text = platform::ReadMachinePolicy(&error);
  auto warn_once = [&](const std::string& problem) {
    if (problem == policy_problem_) return;
    policy_problem_ = problem;
    log_->Warn("load_policy", problem);
  };
  if (!text) {
    if (!error.empty()) return warn_once(error);
    if (policy_applied_) {  // the policy was taken away: nothing is locked any more
      config_->ApplyManaged(Json::object(), {}, !starting);
      policy_applied_.reset();
    }
    policy_problem_.clear();
    return;
  }
  if (policy_applied_ == text) return;
  // A malformed policy changes nothing: the last good one stays in force.
  std::optional<MachinePolicy> policy = ParseMachinePolicy(*text, &error);
  if (!policy) return warn_once("the organisation's policy is ignored: " + error);
  policy_problem_.clear();
  policy_applied_ = text;
  for (const std::string& refused :
       config_->ApplyManaged(policy->settings, policy->locked, /*with_side_effects=*/!starting)) {
    log_->Warn("load_policy", "a setting of the organisation's policy could not be applied: " +
                                  refused);
  }
}

WindowAPI::Role WindowAPI::Start() {
  bool already_exists = false;
  instance_mutex_ = platform::InstanceMutex::Create(instance_name_, &already_exists, &start_error_);
  if (already_exists) return Role::kLaterInstance;
  if (!instance_mutex_ && !start_error_.empty()) return Role::kRefused;
  if (command_line_.quit) return Role::kQuitWithoutInstance;
  config_->Load();
  // The organisation's settings apply before anything starts, and again
  // whenever its policy changes.
  ApplyMachinePolicy(/*starting=*/true);
  policy_watch_.Start([this](const StopSignal& stop) {
    while (stop.SleepFor(std::chrono::seconds(5))) ApplyMachinePolicy(/*starting=*/false);
  });
  system_log_on_ = config_->Bool("system_log_switch");
  log_->Load();
  // Modes an earlier run left taken away come back before anything is
  // locked again, except those of files still quarantined (after the log
  // load, so its warnings stay).
  quarantine_->RecoverLeftovers(lists_->ListCopy("quarantine"));
  window_->StartDispatcher();
  log_->StartFlushing();
  cloud_queue_->StartWorkers(2);
  scheduled_scans_->Start();
  started_ = true;
  return Role::kFirstInstance;
}

void WindowAPI::SetWindowHost(platform::WindowHost* host) {
  window_->SetHost(host);
  if (host) {
    log_->SetPagePush([this](PageEvent event) { window_->Post(std::move(event)); });
  } else {
    log_->SetPagePush(nullptr);
  }
}

void WindowAPI::close() {
  std::lock_guard once(close_mutex_);
  if (closed_) return;
  if (!started_) {
    // A later instance, or one told to quit: nothing of ours was started,
    // and nothing may be written over the running instance's files.
    closed_ = true;
    return;
  }
  tray_->Stop();
  window_->HideForShutdown();
  // The protections see their switches off; Config.json keeps the user's
  // choices for the next start.
  for (const char* key : kProtectionSwitches) config_->Put(key, false);
  // Every frozen process goes on and every watch closes; their checks
  // finish before the quarantine lets go.
  engine_->StopProtections();
  protect_pool_->Stop();
  // Quarantined files stay unusable while the program is closed.
  quarantine_->Shutdown();
  instance_mutex_.reset();
  // The threads end before the window goes: none of them reaches it after.
  engine_->Stop();
  // No scheduled scan starts once the scan pool is going away.
  scheduled_scans_->Stop();
  policy_watch_.Stop();
  scan_jobs_->Stop();
  cloud_queue_->Stop();
  memory_optimizer_->Stop();
  log_->StopFlushing();
  window_->Stop();
  window_->DestroyForShutdown();
  SetWindowHost(nullptr);
  log_->FlushIfDirty();
  closed_ = true;
  platform::QuitMainLoop();
}

void WindowAPI::HandleInstanceCommand(uint64_t command, const std::string& payload) {
  switch (command) {
    case kCommandScan:
      if (std::optional<std::string> path = ScanPathFromPayload(payload)) {
        window_->restore_from_tray();
        // The page takes it on a thread of its own: the sender is answered
        // at once. With no page open (headless, or a browser tab closed)
        // the scan runs all the same, and its end is logged and notified.
        window_->HandToPageLater(*path,
                                 [this](const std::string& p) { scan_jobs_->start_scan(p); });
      }
      break;
    case kCommandShow:
      window_->restore_from_tray();
      break;
    case kCommandQuit:
      close();
      break;
    default:
      break;
  }
}

int WindowAPI::ForwardToRunningInstance() const {
  if (!platform::FindInstance(kWindowTitle)) return 0;
  std::optional<ForwardedCommand> forward = CommandToForward(command_line_);
  if (!forward) return 0;
  platform::SendInstanceCommand(kWindowTitle, forward->command, forward->payload, 3000);
  if (forward->command == kCommandQuit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } else {
    platform::BringInstanceToFront(kWindowTitle);
  }
  return 0;
}

}  // namespace zuvo
