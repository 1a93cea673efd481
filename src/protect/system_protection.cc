#include "protect/system_protection.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <vector>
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

namespace {

// What the protection puts right: everything the repair finds but the
// wallpaper, which it leaves to the user.
std::vector<tools::RepairItem> Guarded(tools::SystemRepair& repair) {
  std::vector<tools::RepairItem> items = repair.scan_system_repair();
  std::erase_if(items, [](const tools::RepairItem& item) {
    return item.id.rfind("wallpaper|", 0) == 0;
  });
  return items;
}

}  // namespace

void SystemProtection::RepairPass() {
  tools::SystemRepair& repair = deps_.repair;
  // Looked at first, and repaired only where something is wrong, so that
  // every change undone is told: a "System Block" entry (with its notice)
  // naming what was put right. A change that lands after the look is found
  // by the next pass.
  std::vector<tools::RepairItem> wrong = Guarded(repair);
  if (!wrong.empty()) {
    auto found = [&](std::string_view kind) {
      return std::any_of(wrong.begin(), wrong.end(), [&](const tools::RepairItem& item) {
        return item.id.compare(0, item.id.find('|'), kind) == 0;
      });
    };
    // In the repairs' usual order.
    if (found("mbr")) repair.repair_system_mbr();
    if (found("restrict")) repair.repair_system_restrict();
    if (found("file_type")) repair.repair_system_file_type();
    if (found("file_icon")) repair.repair_system_file_icon();
    if (found("image")) repair.repair_system_image();
    std::vector<tools::RepairItem> still = Guarded(repair);
    for (const tools::RepairItem& item : wrong) {
      if (std::find(still.begin(), still.end(), item) != still.end()) continue;
      deps_.log.Write("BLOCK", "System Block",
                      LogFields{.detail = item.detail.empty() ? item.display : item.detail,
                                .source = item.path,
                                .target = item.id.substr(0, item.id.find('|'))});
    }
  }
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
  } catch (...) {
    // The shell comes back at a later pass, or not at all.
    deps_.log.WarnCaught("check_process_survival");
  }
}

}  // namespace zuvo::protect
