// Driver protection: installs the filter driver as a system service, keeps
// one connection to its port, replays the whitelist into every new
// connection, and ends the processes it reports with a code in `block`. A
// watch notices within a second when the service stops answering (stopped
// by a signal) or ends, says so, and starts it again.
//
// Threading: Start, Stop and the driver operations may be called from any
// thread but the loops' own (the message loop, the watch, the block log
// writer). sync_driver_whitelist is called by the list edits with the
// configuration's lock held; it takes only driver_mutex_, which is never held
// while a message is awaited. Blocks are acted on in the message loop; their
// log entries, which hash the image, are written by the block log writer
// (block_mutex_), so a slow hash never holds the next report.
#ifndef ZUVO_PROTECT_DRIVER_PROTECTION_H_
#define ZUVO_PROTECT_DRIVER_PROTECTION_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/json.h"
#include "platform/filter_driver.h"
#include "processes/process_scope.h"
#include "protect/driver_messages.h"
#include "protect/protection_runner.h"

namespace zuvo::protect {

class DriverProtection {
 public:
  struct Deps {
    ConfigStore& config;
    EventLog& log;
    std::string path_zuvo;  // the program folder, where the driver file lies
    std::string path_data;  // the data folder (guarded by the Linux filter)
    std::function<bool(const std::string&)> is_in_whitelist;
    std::function<Json()> white_list;                // the `white_list` entries
    std::function<bool(uint32_t pid)> kill_process;  // never ends the program's own
    ProcessScope scope;                              // empty: every process
    // Where the Linux filter keeps its socket and pid file; empty: its default.
    std::string runtime_folder;
    // What the Linux filter guards; nothing: the program and data folders,
    // and the machine's whole disks. Tests name temporary ones.
    std::optional<std::vector<std::string>> guarded_folders;
    std::optional<std::vector<std::string>> guarded_disks;
    std::chrono::milliseconds retry = std::chrono::milliseconds(100);
  };

  static constexpr char kServiceName[] = "ZUVO_Driver";
  static constexpr char kPortName[] = "\\ZUVO_Output_Pipe";

  explicit DriverProtection(Deps deps);
  // A filter that died with the program (or the machine) left the guarded
  // folders unchangeable: gives them back when no filter runs. The
  // constructor does it too; a start calls it before anything else saves
  // into those folders. `runtime_folder` and `guarded_folders` as in Deps.
  static void GiveBackFlagsOfADeadFilter(
      const std::string& path_zuvo, const std::string& path_data,
      const std::string& runtime_folder = {},
      const std::optional<std::vector<std::string>>& guarded_folders = std::nullopt);
  DriverProtection(const DriverProtection&) = delete;
  DriverProtection& operator=(const DriverProtection&) = delete;
  ~DriverProtection();

  // True when the service runs afterwards; on failure last_error() says why.
  bool install_system_driver();
  bool check_system_driver();
  // Closes the port, stops and deletes the service; false when a step failed.
  bool stop_system_driver();
  // Sends command 1 (add) or 2 (remove) for the path, its drive part made
  // "*". False with no connection, or for a path longer than the record's
  // 1024 units, which is never sent cut.
  bool sync_driver_whitelist(const std::string& file_path, bool is_add = true);

  // Installs and starts the message loop; false (the switch reverts) when
  // the driver cannot run.
  bool Start();
  // Ends the loop (no warning), stops and removes the service.
  void Stop();
  // False also while the watch finds the service gone and cannot start it.
  bool running() const;
  std::string last_error() const;
  // Connections made so far, each counted once its whitelist replay is sent.
  uint64_t connections() const;

  // One report from the driver: ends the process when the code blocks.
  // `handed` is the process the filter handed over with the report (Linux):
  // then that process is ended, never whoever has the pid by now.
  void handle_message(const DriverReport& report, platform::HandedProcess handed = {});

  // How often the watch looks at the service.
  static constexpr std::chrono::milliseconds kWatchPeriod{200};

 private:
  struct PendingBlock {
    DriverReport report;
    std::string image;
  };

  // Restarts a service that stopped answering or ended while installed.
  void WatchService(ProtectionRunner::Run& run);
  // Writes the block entries handle_message queued.
  void WriteQueuedBlocks(ProtectionRunner::Run& run);
  void WriteBlock(const PendingBlock& block);
  void WakeLoops();
  // Connects to the driver's port and serves the connection until it ends.
  void ConnectAndServe(ProtectionRunner::Run& run);
  // Reads one connection's messages until it closes or the run ends.
  void ServeConnection(const std::shared_ptr<platform::FilterPort>& port,
                       ProtectionRunner::Run& run);
  void ClosePort();

  // The filter as a program with these folders runs it.
  static platform::FilterService DescribeService(
      const std::string& path_zuvo, const std::string& path_data, const std::string& runtime_folder,
      const std::optional<std::vector<std::string>>& guarded_folders);

  Deps deps_;
  platform::FilterService service_;

  mutable std::mutex driver_mutex_;  // guards port_ only
  std::shared_ptr<platform::FilterPort> port_;

  std::atomic<bool> installed_{false};
  std::atomic<bool> service_down_{false};  // the watch found it gone and could not start it
  std::atomic<uint64_t> connections_{0};

  mutable std::mutex error_mutex_;
  std::string last_error_;

  std::mutex block_mutex_;  // guards blocks_
  std::condition_variable block_ready_;
  std::deque<PendingBlock> blocks_;
  static constexpr size_t kMaxPendingBlocks = 256;

  ProtectionRunner runner_;  // last: its loop uses the members above
};

}  // namespace zuvo::protect

#endif  // ZUVO_PROTECT_DRIVER_PROTECTION_H_
