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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app_paths.h"
#include "core/config_store.h"
#include "core/event_log.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/ui_script_queue.h"
#include "core/worker_pool.h"
#include "lists/named_lists.h"
#include "lists/quarantine_locks.h"
#include "engine/cloud/cloud_scanner.h"
#include "engine/model/pe_scanner.h"
#include "engine/rules/rule_scanner.h"
#include "protect/process_identity.h"
#include "scan/verdict_pipeline.h"
#include "scan/scan_jobs.h"
#include "scan/scan_results.h"
#include "tools/process_views.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/single_instance.h"
#include "platform/window_host.h"
#include "scan/cloud_check_queue.h"
#include "scan/quarantine_access.h"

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

  // ---- Named lists and quarantine locks ----
  int manage_named_list(const std::string& list_key, const Json& files, const std::string& action = "add",
                        std::optional<LockFunc> lock_func = std::nullopt);
  bool remove_list_items(const std::string& list_key, const Json& paths_to_remove);
  bool extract_list_items(const Json& paths, const std::string& dest_dir);
  bool is_in_whitelist(const std::string& file_path);
  void init_whitelist();
  void lock_file(const std::string& target_path, bool lock, bool quiet = false);
  // The relock pass, every 5 seconds; never returns.
  [[noreturn]] void relock_file();
  // The driver link's whitelist update: false while no driver connection is
  // open.
  bool sync_driver_whitelist(const std::string& path, bool add);
  // ---- Cloud check queue ----
  void cloud_check(const std::string& path) { cloud_queue_->cloud_check(path); }
  bool perform_cloud_scan(const std::string& path) { return cloud_queue_->perform_cloud_scan(path); }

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

  // ---- Engine start-up ----
  void init_engine_thread();

  // ---- File verdicts ----
  Verdict scan_engine(const std::string& file_path) { return pipeline_->scan_engine(file_path); }

  // ---- Scan jobs and their results ----
  void trigger_scan(const std::string& method) { scan_jobs_->trigger_scan(method); }
  void start_scan(const Json& targets) { scan_jobs_->start_scan(targets); }
  void stop_scan() { scan_jobs_->stop_scan(); }
  std::vector<std::string> solve_scan(const std::vector<std::string>& file_paths) {
    return scan_results_->solve_scan(file_paths);
  }
  int64_t remove_virus_result(const std::vector<std::string>& paths) {
    return scan_results_->remove_virus_result(paths);
  }

  // ---- Process identity ----
  std::string device_path_to_drive(const std::string& path) {
    return protect::device_path_to_drive(path);
  }
  protect::ExeInfo get_exe_info(uint32_t pid) { return protect::get_exe_info(pid); }
  std::string get_process_file(platform::ProcessHandle& h_process) {
    return protect::get_process_file(h_process);
  }
  std::string get_process_cmdline(platform::ProcessHandle& h) {
    return protect::get_process_cmdline(h);
  }
  std::vector<std::string> extract_paths_from_cmdline(const std::string& cmdline) {
    return protect::extract_paths_from_cmdline(cmdline);
  }

  // ---- Process and network views ----
  std::vector<platform::ProcessEntry> _enum_processes() { return tools::_enum_processes(); }
  std::vector<tools::ProcessRecord> get_process_list() { return tools::get_process_list(); }
  std::set<uint32_t> get_process_list_pids() { return tools::get_process_list_pids(); }
  bool kill_process(uint32_t pid) { return process_views_->kill_process(pid); }
  std::set<tools::ConnectionKey> get_connections_list() { return tools::get_connections_list(); }
  std::vector<tools::TrafficRecord> get_traffic_list() { return process_views_->get_traffic_list(); }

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
  // The lock table `virus_lock`; readers of quarantined files hold a
  // QuarantineLocks::ScopedRelease.
  QuarantineLocks& virus_lock() { return *virus_lock_; }
  NamedLists& named_lists() { return *named_lists_; }
  cloud_scanner& cloud() { return *cloud_; }
  CloudCheckQueue& cloud_queue() { return *cloud_queue_; }
  bool engine_initialized() const;
  ScanJobs& scan_jobs() { return *scan_jobs_; }
  // The engines: `heuristic` (rules), `properties` (model), and the verdict
  // pipeline over both.
  engine::rule_scanner& heuristic() { return *heuristic_; }
  engine::pe_scanner& properties() { return *properties_; }
  VerdictPipeline& verdicts() { return *pipeline_; }
  Verdict safe_scan_engine(const std::string& path) { return pipeline_->safe_scan_engine(path); }
  tools::ProcessViews& process_views() { return *process_views_; }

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
  std::unique_ptr<QuarantineLocks> virus_lock_;
  std::unique_ptr<NamedLists> named_lists_;
  std::unique_ptr<cloud_scanner> cloud_;
  std::unique_ptr<QuarantineAccess> quarantine_access_;
  // Last: its workers use the members above and end first.
  std::unique_ptr<CloudCheckQueue> cloud_queue_;
  bool engine_initialized_ = false;  // under lock_config
  std::unique_ptr<engine::rule_scanner> heuristic_;
  std::unique_ptr<engine::pe_scanner> properties_;
  std::unique_ptr<VerdictPipeline> pipeline_;
  void InitEngines();
  std::unique_ptr<tools::ProcessViews> process_views_;
  std::unique_ptr<ScanJobs> scan_jobs_;
  std::unique_ptr<ScanResults> scan_results_;
  void InitScanning();
  // The start-up sequence's thread; never joined in the program, which ends
  // by exiting, but waited for when a test destroys the object.
  std::thread engine_thread_;
  // False in tests that run without background loops: the start-up
  // sequence then starts none of its never-ending threads either.
  bool start_threads_ = true;
};

}  // namespace zuvo

#endif  // ZUVO_APP_WINDOW_API_H_
