#include "app/window_api.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/paths.h"
#include "core/text.h"
#include "engine/model/onnx_runtime.h"
#include "platform/filesystem.h"
#include "platform/system_libraries.h"

namespace zuvo {

WindowAPI::WindowAPI(AppPaths paths) : paths_(std::move(paths)) {
  log_ = std::make_unique<EventLog>(lock_logs, paths_.file_log);
  init_environ();
  init_windll();
}

WindowAPI::~WindowAPI() = default;

void WindowAPI::init_environ() {
  // The paths were resolved by AppPaths::FromEnvironment before construction.
  // Still single-threaded: the place to set what the model runtime reads.
  engine::DisableOnnxRuntimeTelemetry();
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
  return Role::kFirstInstance;
}

void WindowAPI::init_variables(bool start_threads) {
  registry_ = platform::OpenSystemRegistry(paths_.path_data);
  if (start_threads) StartDaemonThread([this] { ui_dispatcher_thread(); });
  config_ = std::make_unique<ConfigStore>(lock_config, lock_update, *log_, paths_.file_config);
  scan_pool_ = std::make_unique<WorkerPool>(2);
  protect_pool_ = std::make_unique<WorkerPool>(8);
  proc_pool_ = std::make_unique<WorkerPool>(16);
  // Empty until the engine start-up loads them; until then every verdict is
  // clean.
  heuristic_ = std::make_unique<engine::rule_scanner>();
  properties_ = std::make_unique<engine::pe_scanner>();
  verdicts_ = std::make_unique<VerdictPipeline>(
      lock_file_ops, SwitchesFrom(*config_),
      VerdictPipeline::Engines{
          [this](const std::string& path, bool enhanced) -> Verdict {
            auto verdict = properties_->pe_scan(path, enhanced);
            return verdict ? Verdict(verdict->label) : std::nullopt;
          },
          [this](const std::string& path) -> Verdict {
            auto verdict = heuristic_->yara_scan(path);
            return verdict ? Verdict(verdict->label) : std::nullopt;
          }});
  WireConfigSideEffects();
  if (start_threads) StartDaemonThread([this] { log_->RunFlushLoop(); });
}

void WindowAPI::WireConfigSideEffects() {
  config_->SetRevertHook([this](const std::string& key) {
    if (window()) evaluate_script("if(window.revertSwitch) window.revertSwitch('" + key + "');");
  });
  // Switches whose features are not built here have no side effect yet; a
  // switch that cannot work on this system fails and is rolled back.
  config_->SetSideEffect("driver_switch", [](bool) { return SideEffectResult::Failed(); });
  // extension_switch and sensitive_switch change what the engines say.
  ConnectToConfig(*config_, *verdicts_);
}

Verdict WindowAPI::scan_engine(const std::string& file_path) { return verdicts_->scan_engine(file_path); }

Verdict WindowAPI::safe_scan_engine(const std::string& file_path) {
  return verdicts_ ? verdicts_->safe_scan_engine(file_path) : std::nullopt;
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
