// The application object: one per process. It builds the components, wires
// them to each other once, runs the start-up and shutdown sequences, and
// hands the bridge the component behind each page operation. It holds no
// feature state of its own: each component guards its own.
//
// Threading: Start, close and the destructor are called by the entry
// sequence (close also from a page call or a later instance's command); the
// components say what may be called from where.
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
#include "app/command_line.h"
#include "app/engine_startup.h"
#include "core/worker_pool.h"
#include "platform/system_log.h"

namespace zuvo {

class CloudCheckQueue;
class ConfigStore;
class EngineStartup;
class EventLog;
class MainWindow;
class NamedLists;
class QuarantineAccess;
class QuarantineLocks;
class ScanJobs;
class ScheduledScans;
class ScanResults;
class ShellIntegration;
class UpdateCheck;
class Tray;
class VerdictPipeline;
class WorkerPool;
class CloudScanner;
namespace engine {
class PeScanner;
class RuleScanner;
}  // namespace engine
namespace platform {
class InstanceMutex;
class Registry;
class WindowHost;
}  // namespace platform
namespace protect {
class DriverProtection;
class FileProtection;
class NetworkProtection;
class PopupInterception;
class ProcessProtection;
class SystemProtection;
}  // namespace protect
namespace tools {
class JunkCleaner;
class MemoryOptimizer;
class ProcessViews;
class SystemRepair;
class StartupManager;
}  // namespace tools

inline constexpr char kMutexName[] = "ZUVO_Security_Mutex";

class WindowAPI {
 public:
  // What start-up decided.
  // kRefused: the single-instance lock could not be had safely (its folder
  // is another user's, say); start_error() says why and nothing started.
  enum class Role { kFirstInstance, kLaterInstance, kQuitWithoutInstance, kRefused };

  // Builds every component; touches nothing outside the process.
  // `instance_name` names the single-instance mutex (tests give each
  // instance a name of its own).
  WindowAPI(AppPaths paths, CommandLine command_line, std::string instance_name = kMutexName);
  WindowAPI(const WindowAPI&) = delete;
  WindowAPI& operator=(const WindowAPI&) = delete;
  // Runs close() if it has not run.
  ~WindowAPI();

  // The single-instance test, then (in the first instance) the
  // configuration, the log, the quarantine's leftovers and the background
  // threads.
  Role Start();
  const std::string& start_error() const { return start_error_; }
  // In a later instance: forwards the command line; gives the exit code.
  int ForwardToRunningInstance() const;
  // Handles one command from a later instance.
  void HandleInstanceCommand(uint64_t command, const std::string& payload);
  // The window the page lives in; null detaches it.
  void SetWindowHost(platform::WindowHost* host);

  // The shutdown sequence, then every thread stopped and the main loop told
  // to end; the entry sequence then exits with code 0. Runs once.
  void close();
  bool closed() const { return closed_.load(); }

  const AppPaths& paths() const { return paths_; }
  const CommandLine& command_line() const { return command_line_; }

  // ---- Components ----
  EventLog& log() { return *log_; }
  ConfigStore& config() { return *config_; }
  MainWindow& window() { return *window_; }
  QuarantineLocks& quarantine() { return *quarantine_; }
  NamedLists& lists() { return *lists_; }
  engine::RuleScanner& heuristic() { return *heuristic_; }
  engine::PeScanner& properties() { return *properties_; }
  VerdictPipeline& verdicts() { return *verdicts_; }
  CloudCheckQueue& cloud_queue() { return *cloud_queue_; }
  ScanJobs& scan_jobs() { return *scan_jobs_; }
  ScanResults& scan_results() { return *scan_results_; }
  tools::ProcessViews& process_views() { return *process_views_; }
  tools::SystemRepair& system_repair() { return *system_repair_; }
  tools::JunkCleaner& junk_cleaner() { return *junk_cleaner_; }
  tools::MemoryOptimizer& memory_optimizer() { return *memory_optimizer_; }
  tools::StartupManager& startup_manager() { return *startup_manager_; }
  EngineStartup& engine() { return *engine_; }
  protect::PopupInterception& popups() { return *popups_; }
  ShellIntegration& shell() { return *shell_; }
  UpdateCheck& updates() { return *updates_; }
  Tray& tray() { return *tray_; }

 private:
  void BuildEngines();
  void BuildScanning();
  void BuildProtections();
  void BuildTools();
  std::vector<Protection> ProtectionTable();
  void WireConfiguration();

  const AppPaths paths_;
  const CommandLine command_line_;
  const std::string instance_name_;
  std::unique_ptr<platform::InstanceMutex> instance_mutex_;
  std::string start_error_;
  std::atomic<bool> started_{false};
  std::atomic<bool> closed_{false};
  std::mutex close_mutex_;  // one close at a time; a second waits for the first

  // In the order they are built; they go in reverse.
  std::unique_ptr<EventLog> log_;
  // The system's log (journald, syslog, the Event Log); null when none is
  // reached. Whether entries go there mirrors `system_log_switch`: the log
  // is also written under the settings' lock, so its sink cannot read them.
  std::unique_ptr<platform::SystemLog> system_log_;
  // The organisation's policy, looked at every few seconds; the last one
  // applied and the last problem warned about, on the watch's thread only.
  void ApplyMachinePolicy(bool starting);
  ThreadGroup policy_watch_;
  std::optional<std::string> policy_applied_;
  std::string policy_problem_;
  std::atomic<bool> system_log_on_{true};
  std::unique_ptr<ConfigStore> config_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<QuarantineLocks> quarantine_;
  std::unique_ptr<NamedLists> lists_;
  std::unique_ptr<engine::RuleScanner> heuristic_;
  std::unique_ptr<engine::PeScanner> properties_;
  std::unique_ptr<VerdictPipeline> verdicts_;
  std::unique_ptr<CloudScanner> cloud_;
  std::unique_ptr<QuarantineAccess> quarantine_access_;
  std::unique_ptr<CloudCheckQueue> cloud_queue_;
  std::unique_ptr<tools::ProcessViews> process_views_;
  // The system's registry (on Linux the program's own emulation of it).
  std::unique_ptr<platform::Registry> registry_;
  std::unique_ptr<tools::JunkCleaner> junk_cleaner_;
  std::unique_ptr<tools::MemoryOptimizer> memory_optimizer_;
  std::unique_ptr<tools::StartupManager> startup_manager_;
  std::unique_ptr<ScanJobs> scan_jobs_;
  std::unique_ptr<ScheduledScans> scheduled_scans_;
  // File and network protection hand their checks to it.
  std::unique_ptr<WorkerPool> protect_pool_;
  std::unique_ptr<protect::ProcessProtection> process_protection_;
  std::unique_ptr<protect::FileProtection> file_protection_;
  std::unique_ptr<protect::NetworkProtection> network_protection_;
  std::unique_ptr<protect::DriverProtection> driver_protection_;
  std::unique_ptr<tools::SystemRepair> system_repair_;
  std::unique_ptr<protect::SystemProtection> system_protection_;
  std::unique_ptr<protect::PopupInterception> popups_;
  std::unique_ptr<ScanResults> scan_results_;
  std::unique_ptr<EngineStartup> engine_;
  std::unique_ptr<ShellIntegration> shell_;
  std::unique_ptr<UpdateCheck> updates_;
  // Last: its menu actions reach the components above.
  std::unique_ptr<Tray> tray_;
};

}  // namespace zuvo

#endif  // ZUVO_APP_WINDOW_API_H_
