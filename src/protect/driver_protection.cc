/*
 * Runs the filter service over the guarded folders and acts on its reports. One loop connects,
 * sends the whitelist and handles reports, a second restarts a service that is no longer running,
 * and a third writes log entries from a queue. driver_mutex_ covers port_, block_mutex_ the queue
 * and error_mutex_ the error text; closing the port wakes a loop that waits on it. A report has to
 * pass the scope, code and whitelist checks before a process is ended and an entry written.
 */
#include "protect/driver_protection.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/paths.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/guarded_files.h"
#include "processes/process_identity.h"

namespace zuvo::protect {

// The runner is built from deps_, not from the parameter that was moved away, so deps_ has to be
// declared before runner_. The callbacks capture this and read the remaining members only when
// they are called.
DriverProtection::DriverProtection(Deps deps)
    : deps_(std::move(deps)),
      runner_(deps_.log,
              {.name = "pipe_server_thread",
               .switched_on = [this] { return deps_.config.Bool("driver_switch"); },
               .loops = {{.turn = [this](ProtectionRunner::Run& run) { ConnectAndServe(run); },
                          // A lost or refused connection is tried again, silently.
                          .pause = deps_.retry},
                         {.turn = [this](ProtectionRunner::Run& run) { WatchService(run); },
                          .pause = kWatchPeriod,
                          .pause_first = true},
                         {.turn = [this](ProtectionRunner::Run& run) { WriteQueuedBlocks(run); }}},
               .prepare =
                   [this] {
                     // Cleared before installing, so an outage seen in an earlier run does not
                     // make running() answer false in this one.
                     service_down_ = false;
                     return install_system_driver();
                   },
               .wake = [this] { WakeLoops(); },
               .after_stop =
                   [this] {
                     if (installed_) stop_system_driver();
                     // What the loop acted on before it ended still gets its entry.
                     std::deque<PendingBlock> left;
                     {
                       // The queue is swapped out under the lock and written after it is released,
                       // since writing an entry may hash a whole file.
                       std::lock_guard lock(block_mutex_);
                       left.swap(blocks_);
                     }
                     for (const PendingBlock& block : left) WriteBlock(block);
                   }}) {
  service_ = DescribeService(deps_.path_zuvo, deps_.path_data, deps_.runtime_folder,
                             deps_.guarded_folders);
  service_.guarded_disks =
      deps_.guarded_disks ? *deps_.guarded_disks : platform::FilterDefaultDisks();
  // The filter leaves the program's own reads and writes of its files alone
  // and ends with it, so a crash never leaves it behind.
  service_.owner_pid = platform::ProcessId();
  service_.trusted_pids = {platform::ProcessId()};
  // Done at construction, before this object can install a service of its own.
  GiveBackFlagsOfADeadFilter(deps_.path_zuvo, deps_.path_data, deps_.runtime_folder,
                             deps_.guarded_folders);
}

platform::FilterService DriverProtection::DescribeService(
    const std::string& path_zuvo, const std::string& path_data, const std::string& runtime_folder,
    const std::optional<std::vector<std::string>>& guarded_folders) {
  platform::FilterService service;
  service.name = kServiceName;
  service.port_name = kPortName;
  service.driver_file = platform::FilterDriverFile(path_zuvo);
  service.runtime_folder = runtime_folder;
  service.guarded_folders =
      guarded_folders.value_or(std::vector<std::string>{path_zuvo, path_data});
  // An empty folder name would guard nothing useful.
  std::erase(service.guarded_folders, std::string());
  // Kept in the data folder, so it survives a reboot.
  if (!path_data.empty()) {
    // With no data folder, flag_record is left as it was.
    service.flag_record = JoinPath(path_data, std::string(kServiceName) + ".flags");
  }
  return service;
}

void DriverProtection::GiveBackFlagsOfADeadFilter(
    const std::string& path_zuvo, const std::string& path_data, const std::string& runtime_folder,
    const std::optional<std::vector<std::string>>& guarded_folders) {
  platform::FilterService service =
      DescribeService(path_zuvo, path_data, runtime_folder, guarded_folders);
  // Both conditions are needed: a record alone may belong to a filter that is still there, whose
  // folders must stay guarded.
  if (platform::PathExists(platform::FilterFlagRecord(service)) &&
      platform::QueryFilterState(service) == platform::FilterState::kGone) {
    platform::ReleaseGuardedFolders(service.guarded_folders, platform::FilterFlagRecord(service));
  }
}

DriverProtection::~DriverProtection() {
  Stop();
}

bool DriverProtection::install_system_driver() {
  std::string error;
  bool ok = platform::InstallFilterService(service_, &error);
  // Set even on failure, because after_stop removes the service only when this is true and a
  // failed install may have created part of it.
  installed_ = true;  // whatever got created is removed by Stop
  {
    std::lock_guard lock(error_mutex_);
    last_error_ = ok ? std::string() : error;
  }
  if (!ok) deps_.log.Warn("install_system_driver", error);
  return ok;
}

bool DriverProtection::check_system_driver() {
  return platform::FilterServiceRunning(service_);
}

// Safe to call with no port open. A loop inside Receive holds its own shared pointer, so the port
// object outlives the reset here.
void DriverProtection::ClosePort() {
  std::lock_guard lock(driver_mutex_);
  if (port_) port_->Close();
  port_.reset();
}

bool DriverProtection::stop_system_driver() {
  ClosePort();  // a loop waiting on the port wakes and finds it gone
  std::string error;
  bool ok = platform::RemoveFilterService(service_, &error);
  // After a failed removal the flag stays set, so a later stop tries again.
  if (ok) installed_ = false;
  std::lock_guard lock(error_mutex_);
  last_error_ = error;
  return ok;
}

// Holds driver_mutex_ through the send, so the port cannot be closed halfway. Gives false with no
// connection, for a path too long for the record, or when the send fails. C:\Tools\a.exe goes out
// as *\Tools\a.exe.
bool DriverProtection::sync_driver_whitelist(const std::string& file_path, bool is_add) {
  std::lock_guard lock(driver_mutex_);
  if (!port_) return false;
  std::optional<UserMessage> message = BuildUserMessage(
      is_add ? DriverCommand::kAdd : DriverCommand::kRemove, DriverPath(file_path));
  if (!message) return false;
  return port_->Send(message->data(), message->size());
}

bool DriverProtection::Start() {
  return runner_.Start();
}

void DriverProtection::Stop() {
  runner_.Stop();
}

// False during an outage too, even though the loops go on trying to bring the service back.
bool DriverProtection::running() const {
  return runner_.running() && !service_down_;
}

void DriverProtection::WakeLoops() {
  ClosePort();  // a loop waiting on the port wakes
  // Taking the lock keeps the notification from falling between the writer's check of its
  // condition and its sleep.
  std::lock_guard lock(block_mutex_);
  block_ready_.notify_all();
}

std::string DriverProtection::last_error() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

uint64_t DriverProtection::connections() const {
  return connections_;
}

void DriverProtection::ConnectAndServe(ProtectionRunner::Run& run) {
  std::shared_ptr<platform::FilterPort> port = platform::FilterPort::Connect(service_);
  // A failed connection just ends this turn; the loop's pause sets the time to the next try.
  if (!port) return;
  {
    std::lock_guard lock(driver_mutex_);
    // Has to be published before ServeConnection, because sync_driver_whitelist sends through
    // port_ and would refuse every entry without it.
    port_ = port;
  }
  ServeConnection(port, run);
  std::lock_guard lock(driver_mutex_);
  // ClosePort may have emptied port_ in the meantime, so only the connection this turn opened is
  // closed.
  if (port_ == port) {
    port_->Close();
    port_.reset();
  }
}

void DriverProtection::ServeConnection(const std::shared_ptr<platform::FilterPort>& port,
                                       ProtectionRunner::Run& run) {
  // The whole whitelist first, so the driver knows it before the first report.
  Json entries = deps_.white_list ? deps_.white_list() : Json::array();
  if (entries.is_array()) {
    for (const Json& entry : entries) {
      // Entries that are not objects, or lack a non-empty text under "file", are passed over
      // without ending the connection.
      if (!entry.is_object()) continue;
      auto file = entry.find("file");
      if (file != entry.end() && file->is_string() && !file->get<std::string>().empty()) {
        sync_driver_whitelist(file->get<std::string>(), true);
      }
    }
  }
  // Counted after the whitelist pass, so whoever sees the number rise knows that the entries have
  // been offered.
  ++connections_;
  FullMessage record{};  // one per connection, reused for every message
  while (run.KeepGoing()) {
    {
      std::lock_guard lock(driver_mutex_);
      if (port_ != port) return;  // closed by stop_system_driver
    }
    platform::HandedProcess handed;
    // Waits without driver_mutex_, so whitelist changes and ClosePort can go ahead meanwhile. A
    // failed receive ends the connection, and the loop's next turn opens a new one.
    if (!port->Receive(record.data(), record.size(), &handed)) return;
    if (std::optional<DriverReport> report = ParseFullMessage(record)) {
      handle_message(*report, std::move(handed));
    }
  }
}

// Does nothing while the service runs. Otherwise it marks the outage, closes the port, removes
// what is left and installs again; a failed attempt is repeated on the next turn, with the
// warnings given only for the first.
void DriverProtection::WatchService(ProtectionRunner::Run& run) {
  platform::FilterState state = platform::QueryFilterState(service_);
  if (state == platform::FilterState::kRunning) return;
  if (!service_down_) {
    deps_.log.Warn("check_system_driver",
                   state == platform::FilterState::kStopped
                       ? "the filter service was stopped and answered nothing; it is started again"
                       : "the filter service ended; it is started again");
  }
  bool already_down = service_down_.exchange(true);
  ClosePort();
  std::string error;
  // Ends a stopped service and gives back what a dead one left flagged.
  platform::RemoveFilterService(service_, &error);
  // Checked between removal and installation, so a protection being stopped does not bring the
  // service back.
  if (run.stop().stop_requested()) return;
  if (platform::InstallFilterService(service_, &error)) {
    service_down_ = false;
  } else if (!already_down) {  // said once, tried again quietly
    {
      std::lock_guard lock(error_mutex_);
      last_error_ = error;
    }
    deps_.log.Warn("install_system_driver", error);
  }
}

void DriverProtection::WriteQueuedBlocks(ProtectionRunner::Run& run) {
  std::optional<PendingBlock> block;
  {
    std::unique_lock lock(block_mutex_);
    // A bounded wait, so a switch turned off ends the turns.
    block_ready_.wait_for(lock, std::chrono::milliseconds(200),
                          [&] { return !blocks_.empty() || run.stop().stop_requested(); });
    if (blocks_.empty()) return;
    // Only the removal happens under the lock; the entry is written after it is released, so
    // handle_message can queue more in the meantime.
    block = std::move(blocks_.front());
    blocks_.pop_front();
  }
  WriteBlock(*block);
}

void DriverProtection::WriteBlock(const PendingBlock& block) {
  // The image is hashed only up to the size setting, as a scan would read it.
  std::optional<std::string> hash;
  if (block.image != "Unknown") {
    std::optional<uint64_t> size = platform::RegularFileSize(block.image);
    int64_t limit = deps_.config.Int("size");
    // A limit of zero or less means none. With a limit of 1000, a size of 1000 is hashed and 1001
    // is not; the entry is then written without a hash.
    if (size && (limit <= 0 || *size <= static_cast<uint64_t>(limit))) {
      hash = CalcFileHash(block.image);
    }
  }
  deps_.log.Write("BLOCK", "Driver Block",
                  LogFields{.code = block.report.code,
                            .pid = block.report.pid,
                            .hash = hash,
                            .source = block.image,
                            .target = block.report.path});
}

void DriverProtection::handle_message(const DriverReport& report, platform::HandedProcess handed) {
  if (!InScope(deps_.scope, report.pid)) return;
  Json block = deps_.config.List("block");
  bool blocks = block.is_array() && std::any_of(block.begin(), block.end(), [&](const Json& code) {
                  // Compared as 64-bit numbers, so a negative code in the setting matches no
                  // report.
                  return code.is_number_integer() && code.get<int64_t>() == report.code;
                });
  if (!blocks) return;
  std::string image;
  // A handed process is used instead of the id, which may belong to another process by now. If it
  // was handed over as null, the image is "Unknown" and nothing is ended.
  if (handed.handed) {
    std::optional<std::string> path = handed.process ? handed.process->ImagePath() : std::nullopt;
    image = path.value_or("Unknown");
  } else {
    image = get_exe_info(report.pid).path.value_or("Unknown");
  }
  // An unknown image cannot be matched to the whitelist, so the report goes on as a block.
  if (image != "Unknown" && deps_.is_in_whitelist && deps_.is_in_whitelist(image)) return;
  if (handed.handed) {
    // The very process that acted, gone or not; never the program itself.
    platform::ProcessHandle* process = handed.process.get();
    // Compares the id and also the image path, so another process running the same executable is
    // spared as well.
    if (process && process->pid() != platform::ProcessId() &&
        !PathEqual(image, platform::ExecutablePath())) {
      process->Terminate(0);
    }
  } else if (deps_.kill_process) {
    deps_.kill_process(report.pid);
  }
  // A process already gone still gets its entry, with what could be learnt.
  PendingBlock pending{report, image};
  // Queued, so the loop that receives reports does not wait for hashing. The entry is moved only
  // on the path that returns, which leaves it whole for the direct write below.
  if (runner_.running()) {
    std::lock_guard lock(block_mutex_);
    if (blocks_.size() < kMaxPendingBlocks) {
      blocks_.push_back(std::move(pending));
      block_ready_.notify_one();
      return;
    }
  }
  WriteBlock(pending);  // called directly with no loop running, or a full queue
}

}  // namespace zuvo::protect
