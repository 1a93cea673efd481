#include "protect/system_protection.h"

#include <exception>
#include <utility>

#include "platform/case_fold.h"
#include "platform/desktop.h"

namespace zuvo::protect {

SystemProtection::SystemProtection(Deps deps)
    : deps_(std::move(deps)),
      runner_(deps_.log, {.name = "protect_system_thread",
                          .switched_on = [this] { return deps_.config.Bool("system_switch"); },
                          .loops = {{.turn = [this](ProtectionRunner::Run&) { RepairPass(); },
                                     .pause = deps_.interval}}}) {
  if (!deps_.list_processes) deps_.list_processes = platform::ListProcesses;
  if (!deps_.start_shell) deps_.start_shell = platform::StartDesktopShell;
}

SystemProtection::~SystemProtection() {
  Stop();
}

bool SystemProtection::Start() {
  return runner_.Start();
}

void SystemProtection::Stop() {
  runner_.Stop();
}

bool SystemProtection::running() const {
  return runner_.running();
}

void SystemProtection::RepairPass() {
  tools::SystemRepair& repair = deps_.repair;
  repair.repair_system_mbr();
  repair.repair_system_restrict();
  repair.repair_system_file_type();
  repair.repair_system_file_icon();
  repair.repair_system_image();
  check_process_survival();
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
