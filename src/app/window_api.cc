#include "app/window_api.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "core/paths.h"
#include "core/text.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"
#include "platform/system_libraries.h"

namespace zuvo {
namespace {

// The cloud queue's view of the quarantine lock table: a release for use is
// a ScopedRelease held until the queue asks for the lock back.
class QuarantineLocksAccess : public QuarantineAccess {
 public:
  explicit QuarantineLocksAccess(QuarantineLocks& locks) : locks_(locks) {}

  bool ReleaseForUse(const std::string& path) override {
    auto scope = std::make_unique<QuarantineLocks::ScopedRelease>(locks_, path);
    if (!scope->released()) return false;
    std::lock_guard lock(mutex_);
    held_.emplace(path, std::move(scope));
    return true;
  }

  void Relock(const std::string& path) override {
    std::unique_ptr<QuarantineLocks::ScopedRelease> scope;
    {
      std::lock_guard lock(mutex_);
      auto it = held_.find(path);
      if (it == held_.end()) return;
      scope = std::move(it->second);
      held_.erase(it);
    }
    // Ending the scope locks the file again.
  }

 private:
  QuarantineLocks& locks_;
  std::mutex mutex_;
  std::multimap<std::string, std::unique_ptr<QuarantineLocks::ScopedRelease>> held_;
};

}  // namespace

WindowAPI::WindowAPI(AppPaths paths) : paths_(std::move(paths)) {
  log_ = std::make_unique<EventLog>(lock_logs, paths_.file_log);
  init_environ();
  init_windll();
}

WindowAPI::~WindowAPI() {
  // Only tests get here (the program ends by exiting): let a start-up
  // sequence that is still loading finish before the object goes.
  if (engine_thread_.joinable()) engine_thread_.join();
}

void WindowAPI::init_environ() {
  // The paths were resolved by AppPaths::FromEnvironment before construction.
}

void WindowAPI::init_windll() {
  // A library that cannot be loaded is reported; whatever needs it fails by
  // its own rule when used.
  for (const auto& failure : platform::LoadSystemLibraries()) {
    log_->Warn("init_windll", failure.name + ": " + failure.error);
  }
}

bool WindowAPI::check_singleton(const std::string& name) {
  bool already_exists = false;
  h_mutex_ = platform::InstanceMutex::Create(name, &already_exists);
  return !already_exists;
}

WindowAPI::Role WindowAPI::Start(bool start_threads) {
  const auto& args = paths_.args_zuvo;
  auto has = [&](const char* a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  if (!check_singleton(kMutexName)) return Role::kLaterInstance;
  if (has("-quit")) return Role::kQuitWithoutInstance;
  init_variables(start_threads);
  load_config();
  load_logs();
  // Modes a crashed run left taken away come back before anything is
  // locked again (after the log load, so its warnings stay).
  virus_lock_->RecoverLeftovers();
  return Role::kFirstInstance;
}

void WindowAPI::init_variables(bool start_threads) {
  threads_enabled_ = start_threads;
  InitEngines();
  registry_ = platform::OpenSystemRegistry(paths_.path_data);
  if (start_threads) StartDaemonThread([this] { ui_dispatcher_thread(); });
  config_ = std::make_unique<ConfigStore>(lock_config, lock_update, *log_, paths_.file_config);
  virus_lock_ = std::make_unique<QuarantineLocks>(lock_file_ops, *log_,
                                                  platform::FileLocker::Create(paths_.path_data));
  named_lists_ = std::make_unique<NamedLists>(
      *config_, *log_, *virus_lock_,
      [this](const std::string& path, bool add) { return sync_driver_whitelist(path, add); });
  scan_pool_ = std::make_unique<WorkerPool>(2);
  protect_pool_ = std::make_unique<WorkerPool>(8);
  proc_pool_ = std::make_unique<WorkerPool>(16);
  WireConfigSideEffects();
  InitScanning();
  if (start_threads) StartDaemonThread([this] { log_->RunFlushLoop(); });
  cloud_ = std::make_unique<cloud_scanner>();
  quarantine_access_ = std::make_unique<QuarantineLocksAccess>(*virus_lock_);
  cloud_queue_ = std::make_unique<CloudCheckQueue>(CloudCheckQueue::Deps{
      lock_config, lock_file_ops, *config_, *log_, *cloud_, *quarantine_access_});
  if (start_threads) cloud_queue_->StartWorkers(2);
}

void WindowAPI::WireConfigSideEffects() {
  // The engine switches change what the engines say: judge every file afresh.
  config_->SetEngineSwitchHook([this] {
    std::lock_guard lock(lock_file_ops);
    pipeline_->clear_cache();
  });
  config_->SetRevertHook([this](const std::string& key) {
    if (window()) evaluate_script("if(window.revertSwitch) window.revertSwitch('" + key + "');");
  });
  // Switches whose features are not built here have no side effect yet; a
  // switch that cannot work on this system fails and is rolled back.
  config_->SetSideEffect("driver_switch", [](bool) { return SideEffectResult::Failed(); });
}

void WindowAPI::set_window(platform::WindowHost* window) {
  window_.store(window);
  if (window) {
    log_->SetPagePush([this](const std::string& script) { push_script(script); });
  } else {
    log_->SetPagePush(nullptr);
  }
}

bool WindowAPI::engine_initialized() const {
  std::lock_guard lock(const_cast<std::recursive_mutex&>(lock_config));
  return engine_initialized_;
}

// ---- Shutdown ----

void WindowAPI::shutdown() {
  platform::WindowHost* window = this->window();
  if (window) {
    try {
      window->Hide();
    } catch (...) {
    }
  }
  {
    std::lock_guard lock(lock_config);
    for (const char* key :
         {"process_switch", "document_switch", "system_switch", "driver_switch", "network_switch"}) {
      config_->Put(key, false);
    }
  }
  // Quarantined files are usable again once the process has ended.
  if (virus_lock_) virus_lock_->Shutdown();
  h_mutex_.reset();
  if (window) window->Destroy();
  {
    std::lock_guard lock(lock_logs);
    log_->FlushIfDirty();
  }
  // A configuration save running on another thread completes first.
  std::lock_guard lock(lock_config);
}

void WindowAPI::close() {
  shutdown();
  std::_Exit(0);
}

void WindowAPI::handle_instance_command(uint64_t command, const std::string& payload) {
  switch (command) {
    case kCommandScan: {
      // The payload is UTF-8 with NUL bytes at the end; anything that is not
      // valid UTF-8 is ignored.
      size_t begin = payload.find_first_not_of('\0');
      size_t end = payload.find_last_not_of('\0');
      std::string path = begin == std::string::npos ? "" : payload.substr(begin, end - begin + 1);
      if (!IsValidUtf8(path)) return;
      if (window()) restore_from_tray();
      StartDaemonThread([this, path] { trigger_context_scan(path); });
      break;
    }
    case kCommandShow:
      if (window()) restore_from_tray();
      break;
    case kCommandQuit:
      close();
    default:
      break;
  }
}

int WindowAPI::forward_to_running_instance() {
  const auto& args = paths_.args_zuvo;
  auto has = [&](const char* a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  if (!platform::FindInstance(kWindowTitle)) return 0;
  if (has("-quit")) {
    platform::SendInstanceCommand(kWindowTitle, kCommandQuit, "", 3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return 0;
  }
  auto scan = std::find(args.begin(), args.end(), "-scan");
  if (scan != args.end()) {
    if (scan + 1 == args.end()) return 0;
    std::string payload = *(scan + 1);
    payload.push_back('\0');
    platform::SendInstanceCommand(kWindowTitle, kCommandScan, payload, 3000);
    platform::BringInstanceToFront(kWindowTitle);
    return 0;
  }
  platform::SendInstanceCommand(kWindowTitle, kCommandShow, "", 3000);
  platform::BringInstanceToFront(kWindowTitle);
  return 0;
}

// ---- Window ----

void WindowAPI::minimize() {
  if (auto* w = window()) w->Minimize();
}

void WindowAPI::hide_window() {
  if (auto* w = window()) w->Hide();
}

void WindowAPI::restore_from_tray() {
  if (auto* w = window()) {
    w->Restore();
    w->Show();
    platform::BringInstanceToFront(kWindowTitle);
  }
}

// ---- Page contract and bridge ----

void WindowAPI::push_script(const std::string& snippet) { ui_queue_.Push(snippet); }

bool WindowAPI::evaluate_script(const std::string& script) {
  auto* w = window();
  if (!w) return false;
  try {
    return w->EvaluateScript(script);
  } catch (...) {
    return false;
  }
}

void WindowAPI::ui_dispatcher_thread() {
  ui_queue_.RunDispatcher([this](const std::string& batch) {
    return window() ? evaluate_script(batch) : false;
  });
}

void WindowAPI::init_ui_ready() {
  {
    std::lock_guard lock(lock_config);
    if (engine_initialized_) return;
    engine_initialized_ = true;
  }
  engine_thread_ = std::thread([this] { init_engine_thread(); });
}

bool WindowAPI::show_alert(const std::string& title, const std::string& message,
                           const std::string& style) {
  unsigned flags = style == "error"     ? platform::kMbIconError
                   : style == "warning" ? platform::kMbIconWarning
                                        : platform::kMbIconInformation;
  if (auto* w = window()) w->MessageBox(title, message, flags);
  return true;
}

bool WindowAPI::show_confirm(const std::string& title, const std::string& message) {
  auto* w = window();
  return w && w->MessageBox(title, message, platform::kMbYesNoQuestion) == platform::kIdYes;
}

std::vector<std::string> WindowAPI::select_files() {
  auto* w = window();
  return w ? w->OpenFiles() : std::vector<std::string>{};
}

std::vector<std::string> WindowAPI::select_folder() {
  auto* w = window();
  return w ? w->SelectFolder() : std::vector<std::string>{};
}

void WindowAPI::on_drop(const std::vector<std::optional<std::string>>& dropped_paths) {
  StartDaemonThread([this, dropped_paths] {
    try {
      Json paths = Json::array();
      for (const auto& p : dropped_paths) {
        if (p && !p->empty()) paths.push_back(*p);
      }
      if (!paths.empty() && window()) {
        evaluate_script(HookScript("triggerContextScan", Json::array({paths})));
      }
    } catch (const std::exception& e) {
      log_->Warn("on_drop", e.what());
    }
  });
}

void WindowAPI::trigger_context_scan(const std::string& path) {
  if (window()) evaluate_script(HookScript("triggerContextScan", Json::array({PagePath(path)})));
}

bool WindowAPI::export_logs(const std::optional<std::vector<std::string>>& ids) {
  auto* w = window();
  if (!w) return false;
  std::vector<std::string> chosen = w->SaveFile("ZUVO_Logs.json");
  if (chosen.empty()) return false;
  return log_->ExportTo(chosen.front(), ids);
}

// ---- Named lists and quarantine locks ----
// Failures stop at these edges: a WARN entry named after the operation and
// the operation's empty answer.

int WindowAPI::manage_named_list(const std::string& list_key, const Json& files, const std::string& action,
                                 std::optional<LockFunc> lock_func) {
  try {
    return named_lists_->manage_named_list(list_key, files, action, std::move(lock_func));
  } catch (const std::exception& e) {
    log_->Warn("manage_named_list", e.what());
    return 0;
  }
}

bool WindowAPI::remove_list_items(const std::string& list_key, const Json& paths_to_remove) {
  try {
    return named_lists_->remove_list_items(list_key, paths_to_remove);
  } catch (const std::exception& e) {
    log_->Warn("remove_list_items", e.what());
    return false;
  }
}

bool WindowAPI::extract_list_items(const Json& paths, const std::string& dest_dir) {
  try {
    return named_lists_->extract_list_items(paths, dest_dir);
  } catch (const std::exception& e) {
    log_->Warn("extract_list_items", e.what());
    return false;
  }
}

bool WindowAPI::is_in_whitelist(const std::string& file_path) {
  try {
    return named_lists_->is_in_whitelist(file_path);
  } catch (...) {
    return false;
  }
}

void WindowAPI::init_whitelist() {
  try {
    named_lists_->init_whitelist(paths_.file_zuvo);
  } catch (const std::exception& e) {
    log_->Warn("init_whitelist", e.what());
  }
}

void WindowAPI::lock_file(const std::string& target_path, bool lock, bool quiet) {
  try {
    virus_lock_->lock_file(target_path, lock, quiet);
  } catch (const std::exception& e) {
    if (!quiet) log_->Warn("lock_file", e.what(), {.source = target_path});
  }
}

void WindowAPI::relock_file() {
  virus_lock_->RunRelockLoop([this] {
    std::lock_guard lock(lock_config);
    return config_->List("quarantine");
  });
}

bool WindowAPI::sync_driver_whitelist(const std::string&, bool) {
  // No driver link yet: nothing listens.
  return false;
}

// ---- Helpers ----

std::optional<std::string> WindowAPI::calc_file_hash(const std::string& path, int64_t block_size) {
  // A block size the page got wrong still gives the digest.
  size_t block = block_size > 0 && block_size <= (64 << 20) ? static_cast<size_t>(block_size) : 65536;
  return CalcFileHash(path, block);
}

// ---- Registry ----

std::optional<platform::RegValue> WindowAPI::_reg_read(platform::RegRoot root,
                                                       const std::string& key,
                                                       const std::string& name) {
  return registry_ ? registry_->Read(root, key, name) : std::nullopt;
}

bool WindowAPI::_reg_write(platform::RegRoot root, const std::string& key,
                           const std::optional<std::string>& name,
                           const platform::RegValue& value) {
  return registry_ && registry_->Write(root, key, name, value);
}

bool WindowAPI::_reg_delete(platform::RegRoot root, const std::string& key,
                            const std::optional<std::string>& name) {
  return registry_ && registry_->Delete(root, key, name);
}

}  // namespace zuvo
