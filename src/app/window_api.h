// The application object: one per process. It owns the paths, the nine
// locks, the configuration, the event log, the queues and pools, and every
// subsystem's component. Every operation the page can call is a method here,
// reached through the bridge's table.
#ifndef ZUVO_APP_WINDOW_API_H_
#define ZUVO_APP_WINDOW_API_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_paths.h"
#include "core/config_store.h"
#include "core/event_log.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/ui_script_queue.h"
#include "core/worker_pool.h"
#include "engine/model/pe_scanner.h"
#include "engine/rules/rule_scanner.h"
#include "platform/registry.h"
#include "platform/single_instance.h"
#include "platform/window_host.h"
#include "scan/verdict_pipeline.h"

namespace zuvo {

inline constexpr char kWindowTitle[] = "ZUVO Security";
inline constexpr char kMutexName[] = "ZUVO_Security_Mutex";

// Commands between instances.
enum InstanceCommand : uint64_t { kCommandScan = 1, kCommandShow = 2, kCommandQuit = 3 };

class WindowAPI {
 public:
  // What start-up decided.
  enum class Role { kFirstInstance, kLaterInstance, kQuitWithoutInstance };

  // Construction steps that touch nothing outside the process: paths and
  // system libraries. `Start` does the rest.
  explicit WindowAPI(AppPaths paths);
  WindowAPI(const WindowAPI&) = delete;
  WindowAPI& operator=(const WindowAPI&) = delete;
  ~WindowAPI();

  // The single-instance test, then (in the first instance) the state, the
  // background threads, the configuration and the log. A later instance
  // forwards its command before this returns kLaterInstance.
  Role Start(bool start_threads = true);

  // ---- Start-up, single instance and shutdown ----
  bool check_singleton(const std::string& name);
  void init_environ();
  void init_windll();
  void init_variables(bool start_threads);
  void set_window(platform::WindowHost* window);
  // Runs every shutdown step, then ends the process with exit code 0.
  [[noreturn]] void close();
  // The shutdown steps without the exit (tests call this).
  void shutdown();
  // Handles one command from a later instance.
  void handle_instance_command(uint64_t command, const std::string& payload);
  // In a later instance: forwards the command line; gives the exit code.
  int forward_to_running_instance();

  // ---- Window ----
  void minimize();
  void hide_window();
  void restore_from_tray();

  // ---- Page contract and bridge ----
  void push_script(const std::string& snippet);           // queued
  bool evaluate_script(const std::string& script);        // direct
  void ui_dispatcher_thread();
  void init_ui_ready();
  bool show_alert(const std::string& title, const std::string& message,
                  const std::string& style = "info");
  bool show_confirm(const std::string& title, const std::string& message);
  std::vector<std::string> select_files();
  std::vector<std::string> select_folder();
  void on_drop(const std::vector<std::optional<std::string>>& dropped_paths);
  void trigger_context_scan(const std::string& path);

  // ---- Configuration ----
  void load_config() { config_->Load(); }
  bool save_config() { return config_->Save(); }
  Json update_config(const std::string& key, const Json& value) { return config_->Update(key, value); }
  Json get_config() { return config_->Get(); }
  bool reset_config() { return config_->Reset(); }
  std::string _loc(const Json& texts) const { return config_->Loc(texts); }

  // ---- Event log ----
  void write_log(const std::string& level, const std::string& action, const LogFields& fields = {}) {
    log_->Write(level, action, fields);
  }
  void load_logs() { log_->Load(); }
  Json get_logs() { return log_->Entries(); }
  void clear_logs(const std::optional<std::vector<std::string>>& ids) { log_->Clear(ids); }
  bool export_logs(const std::optional<std::vector<std::string>>& ids);

  // ---- File verdicts ----
  // The engines in order, without the cache (the model, then the rules when
  // extension_switch is on).
  Verdict scan_engine(const std::string& file_path);
  // What every part of the program asks: cached by content, one scan per
  // content at a time; never throws.
  Verdict safe_scan_engine(const std::string& file_path);

  // ---- Helpers ----
  Json norm_path(const Json& path, bool must_exist = true) { return NormPathValue(path, must_exist); }
  bool path_equal(const std::string& a, const std::string& b) { return PathEqual(a, b); }
  std::optional<std::string> calc_file_hash(const std::string& path, int64_t block_size = 65536);
  std::optional<platform::RegValue> _reg_read(platform::RegRoot root, const std::string& key,
                                              const std::string& name);
  bool _reg_write(platform::RegRoot root, const std::string& key,
                  const std::optional<std::string>& name, const platform::RegValue& value);
  bool _reg_delete(platform::RegRoot root, const std::string& key,
                   const std::optional<std::string>& name = std::nullopt);

  // ---- Components and state ----
  const AppPaths& paths() const { return paths_; }
  ConfigStore& config() { return *config_; }
  EventLog& log() { return *log_; }
  UiScriptQueue& ui_queue() { return ui_queue_; }
  platform::Registry& registry() { return *registry_; }
  platform::WindowHost* window() const { return window_.load(); }
  WorkerPool& scan_pool() { return *scan_pool_; }
  WorkerPool& protect_pool() { return *protect_pool_; }
  WorkerPool& proc_pool() { return *proc_pool_; }
  engine::rule_scanner& heuristic() { return *heuristic_; }
  engine::pe_scanner& properties() { return *properties_; }
  VerdictPipeline& verdicts() { return *verdicts_; }
  bool engine_initialized() const;

  // The nine re-entrant locks. Where two are held at once: lock_update before
  // lock_config; lock_virus before lock_config and lock_file_ops; lock_config
  // before lock_file_ops, lock_driver and lock_logs; lock_file_ops before
  // lock_logs; lock_update before lock_file_ops and lock_proc. lock_proc,
  // lock_net and lock_io are never held while another lock is taken.
  std::recursive_mutex lock_config;
  std::recursive_mutex lock_logs;
  std::recursive_mutex lock_virus;
  std::recursive_mutex lock_file_ops;
  std::recursive_mutex lock_update;
  std::recursive_mutex lock_driver;
  std::recursive_mutex lock_proc;
  std::recursive_mutex lock_net;
  std::recursive_mutex lock_io;

 private:
  void WireConfigSideEffects();

  AppPaths paths_;
  std::atomic<platform::WindowHost*> window_{nullptr};
  std::unique_ptr<platform::InstanceMutex> h_mutex_;
  std::unique_ptr<EventLog> log_;
  std::unique_ptr<ConfigStore> config_;
  UiScriptQueue ui_queue_;
  std::unique_ptr<platform::Registry> registry_;
  std::unique_ptr<WorkerPool> scan_pool_;
  std::unique_ptr<WorkerPool> protect_pool_;
  std::unique_ptr<WorkerPool> proc_pool_;
  std::unique_ptr<engine::rule_scanner> heuristic_;
  std::unique_ptr<engine::pe_scanner> properties_;
  std::unique_ptr<VerdictPipeline> verdicts_;
  bool engine_initialized_ = false;  // under lock_config
};

}  // namespace zuvo

#endif  // ZUVO_APP_WINDOW_API_H_
