#include "protect/driver_protection.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "core/paths.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "protect/process_identity.h"

namespace zuvo::protect {

DriverProtection::DriverProtection(Deps deps) : deps_(std::move(deps)) {
  service_.name = kServiceName;
  service_.port_name = kPortName;
  service_.driver_file = platform::FilterDriverFile(deps_.path_zuvo);
  service_.runtime_folder = deps_.runtime_folder;
  service_.guarded_folders =
      deps_.guarded_folders.value_or(std::vector<std::string>{deps_.path_zuvo, deps_.path_data});
  // An empty folder name would guard nothing useful.
  std::erase(service_.guarded_folders, std::string());
  service_.guarded_disks =
      deps_.guarded_disks ? *deps_.guarded_disks : platform::FilterDefaultDisks();
  // The filter leaves the program's own reads and writes of its files alone
  // and ends with it, so a crash never leaves it behind.
  service_.owner_pid = platform::ProcessId();
  service_.trusted_pids = {platform::ProcessId()};
}

DriverProtection::~DriverProtection() {
  if (installed_ || running_) Stop();
}

bool DriverProtection::install_system_driver() {
  std::string error;
  bool ok = platform::InstallFilterService(service_, &error);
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

void DriverProtection::ClosePort() {
  std::lock_guard lock(driver_mutex_);
  if (port_) port_->Close();
  port_.reset();
}

bool DriverProtection::stop_system_driver() {
  ClosePort();  // a loop waiting on the port wakes and finds it gone
  std::string error;
  bool ok = platform::RemoveFilterService(service_, &error);
  if (ok) installed_ = false;
  std::lock_guard lock(error_mutex_);
  last_error_ = error;
  return ok;
}

bool DriverProtection::sync_driver_whitelist(const std::string& file_path, bool is_add) {
  std::lock_guard lock(driver_mutex_);
  if (!port_) return false;
  std::optional<UserMessage> message = BuildUserMessage(
      is_add ? DriverCommand::kAdd : DriverCommand::kRemove, DriverPath(file_path));
  if (!message) return false;
  return port_->Send(message->data(), message->size());
}

bool DriverProtection::Start() {
  std::lock_guard lock(thread_mutex_);
  if (running_) return true;
  if (thread_.joinable()) thread_.join();  // a loop that ended by itself
  if (!install_system_driver()) return false;
  stop_ = std::make_unique<StopSignal>();
  running_ = true;
  filter_down_ = false;
  try {
    block_log_ = std::thread([this, stop = stop_.get()] { block_log_thread(*stop); });
    thread_ = std::thread([this, stop = stop_.get()] { pipe_server_thread(*stop); });
    watch_ = std::thread([this, stop = stop_.get()] { watch_thread(*stop); });
  } catch (const std::system_error& e) {
    running_ = false;
    deps_.log.Warn("pipe_server_thread", e.what());
    StopThreads();
    stop_system_driver();
    return false;
  }
  return true;
}

void DriverProtection::Stop() {
  std::lock_guard lock(thread_mutex_);
  StopThreads();
}

// The watch first, so it restarts nothing once the service is removed; the
// log writer last, once every report it may get has been handled.
void DriverProtection::StopThreads() {
  if (stop_) stop_->Request();
  {
    std::lock_guard lock(block_mutex_);
    block_ready_.notify_all();
  }
  if (watch_.joinable()) watch_.join();
  stop_system_driver();
  if (thread_.joinable()) thread_.join();
  if (block_log_.joinable()) block_log_.join();
}

bool DriverProtection::running() const {
  return running_ && !filter_down_;
}

std::string DriverProtection::last_error() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

uint64_t DriverProtection::connections() const {
  return connections_;
}

bool DriverProtection::SwitchOn() const {
  return deps_.config.Bool("driver_switch");
}

void DriverProtection::pipe_server_thread(const StopSignal& stop) {
  try {
    while (SwitchOn() && !stop.stop_requested()) {
      if (std::shared_ptr<platform::FilterPort> port = platform::FilterPort::Connect(service_)) {
        {
          std::lock_guard lock(driver_mutex_);
          port_ = port;
        }
        ServeConnection(port, stop);
        std::lock_guard lock(driver_mutex_);
        if (port_ == port) {
          port_->Close();
          port_.reset();
        }
      }
      // A lost or refused connection is tried again, silently.
      if (!stop.SleepFor(deps_.retry)) break;
    }
  } catch (const std::exception& e) {
    deps_.log.Warn("pipe_server_thread", e.what());
  }
  running_ = false;
}

void DriverProtection::ServeConnection(const std::shared_ptr<platform::FilterPort>& port,
                                       const StopSignal& stop) {
  // The whole whitelist first, so the driver knows it before the first report.
  Json entries = deps_.white_list ? deps_.white_list() : Json::array();
  if (entries.is_array()) {
    for (const Json& entry : entries) {
      if (!entry.is_object()) continue;
      auto file = entry.find("file");
      if (file != entry.end() && file->is_string() && !file->get<std::string>().empty()) {
        sync_driver_whitelist(file->get<std::string>(), true);
      }
    }
  }
  ++connections_;
  FullMessage record{};  // one per connection, reused for every message
  while (SwitchOn() && !stop.stop_requested()) {
    {
      std::lock_guard lock(driver_mutex_);
      if (port_ != port) return;  // closed by stop_system_driver
    }
    platform::HandedProcess handed;
    if (!port->Receive(record.data(), record.size(), &handed)) return;
    if (std::optional<DriverReport> report = ParseFullMessage(record)) {
      handle_message(*report, std::move(handed));
    }
  }
}

void DriverProtection::watch_thread(const StopSignal& stop) {
  bool warned = false;  // a service that cannot start again is said once
  while (stop.SleepFor(kWatchPeriod)) {
    if (!SwitchOn()) continue;
    platform::FilterState state = platform::QueryFilterState(service_);
    if (state == platform::FilterState::kRunning) continue;
    if (!filter_down_) {
      deps_.log.Warn("check_system_driver",
                     state == platform::FilterState::kStopped
                         ? "the filter service was stopped and answered nothing; it is started again"
                         : "the filter service ended; it is started again");
    }
    filter_down_ = true;
    ClosePort();
    std::string error;
    // Ends a stopped service and gives back what a dead one left flagged.
    platform::RemoveFilterService(service_, &error);
    if (stop.stop_requested()) break;
    if (platform::InstallFilterService(service_, &error)) {
      filter_down_ = false;
      warned = false;
    } else if (!warned) {
      warned = true;
      std::lock_guard lock(error_mutex_);
      last_error_ = error;
      deps_.log.Warn("install_system_driver", error);
    }
  }
}

void DriverProtection::block_log_thread(const StopSignal& stop) {
  for (;;) {
    PendingBlock block;
    {
      std::unique_lock lock(block_mutex_);
      block_ready_.wait(lock, [&] { return !blocks_.empty() || stop.stop_requested(); });
      if (blocks_.empty()) return;
      block = std::move(blocks_.front());
      blocks_.pop_front();
    }
    WriteBlock(block);
  }
}

void DriverProtection::WriteBlock(const PendingBlock& block) {
  // The image is hashed only up to the size setting, as a scan would read it.
  std::optional<std::string> hash;
  if (block.image != "Unknown") {
    std::optional<uint64_t> size = platform::RegularFileSize(block.image);
    int64_t limit = deps_.config.Int("size");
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

void DriverProtection::handle_message(const DriverReport& report,
                                      platform::HandedProcess handed) {
  if (!InScope(deps_.scope, report.pid)) return;
  Json block = deps_.config.List("block");
  bool blocks = block.is_array() && std::any_of(block.begin(), block.end(), [&](const Json& code) {
                  return code.is_number_integer() && code.get<int64_t>() == report.code;
                });
  if (!blocks) return;
  std::string image;
  if (handed.handed) {
    std::optional<std::string> path = handed.process ? handed.process->ImagePath() : std::nullopt;
    image = path.value_or("Unknown");
  } else {
    image = get_exe_info(report.pid).path.value_or("Unknown");
  }
  if (image != "Unknown" && deps_.is_in_whitelist && deps_.is_in_whitelist(image)) return;
  if (handed.handed) {
    // The very process that acted, gone or not; never the program itself.
    platform::ProcessHandle* process = handed.process.get();
    if (process && process->pid() != platform::ProcessId() &&
        !PathEqual(image, platform::ExecutablePath())) {
      process->Terminate(0);
    }
  } else if (deps_.kill_process) {
    deps_.kill_process(report.pid);
  }
  // A process already gone still gets its entry, with what could be learnt.
  PendingBlock pending{report, image};
  {
    std::lock_guard lock(block_mutex_);
    if (block_log_.joinable() && !stop_->stop_requested()) {
      if (blocks_.size() < kMaxPendingBlocks) blocks_.push_back(std::move(pending));
      block_ready_.notify_one();
      return;
    }
  }
  WriteBlock(pending);  // called directly, with no loop running
}

}  // namespace zuvo::protect
