#include "protect/system_protection.h"

#include <exception>
#include <system_error>
#include <utility>

#include "platform/case_fold.h"
#include "platform/desktop.h"

namespace zuvo::protect {

SystemProtection::SystemProtection(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.list_processes) deps_.list_processes = platform::ListProcesses;
  if (!deps_.start_shell) deps_.start_shell = platform::StartDesktopShell;
}

SystemProtection::~SystemProtection() {
  Stop();
}

bool SystemProtection::Start() {
  std::lock_guard lock(thread_mutex_);
  {
    // Passes still running have not yet read a switch that is off, and will
    // see it on (a switch is set before its side effect starts us).
    std::lock_guard state_lock(state_mutex_);
    if (running_) return true;
  }
  if (thread_.joinable()) thread_.join();  // passes that ended by themselves
  stop_ = std::make_unique<StopSignal>();
  running_ = true;
  try {
    thread_ = std::thread([this, stop = stop_.get()] { protect_system_thread(*stop); });
  } catch (const std::system_error& e) {
    running_ = false;
    deps_.log.Warn("protect_system_thread", e.what());
    return false;
  }
  return true;
}

void SystemProtection::Stop() {
  std::lock_guard lock(thread_mutex_);
  if (stop_) stop_->Request();
  if (thread_.joinable()) thread_.join();
}

bool SystemProtection::running() const {
  return running_;
}

bool SystemProtection::SwitchedOn() {
  std::lock_guard lock(state_mutex_);
  if (deps_.config.Bool("system_switch")) return true;
  running_ = false;
  return false;
}

void SystemProtection::protect_system_thread(const StopSignal& stop) {
  while (!stop.stop_requested() && SwitchedOn()) {
    try {
      tools::SystemRepair& repair = deps_.repair;
      repair.repair_system_mbr();
      repair.repair_system_restrict();
      repair.repair_system_file_type();
      repair.repair_system_file_icon();
      repair.repair_system_image();
      check_process_survival();
    } catch (const std::exception& e) {
      deps_.log.Warn("protect_system_thread", e.what());
    }
    if (!stop.SleepFor(deps_.interval)) break;
  }
  running_ = false;
}

void SystemProtection::check_process_survival() {
  try {
    std::vector<platform::ProcessEntry> processes = deps_.list_processes();
    // No snapshot is no news: the shell is not started on a guess.
    if (processes.empty()) return;
    for (const platform::ProcessEntry& process : processes) {
      if (platform::FoldCaseUtf8(process.exe_name) == "explorer.exe") return;
    }
    if (deps_.start_shell()) {
      deps_.log.Write("INFO", "System Restart", LogFields{.source = "explorer.exe"});
    }
  } catch (const std::exception&) {
    // The shell comes back at a later pass or not at all; nothing to report.
  }
}

}  // namespace zuvo::protect
