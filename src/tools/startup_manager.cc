/*
 * Lists the autostart entries as rows for the page and carries out requests to enable, disable or
 * delete them. A listing runs on the caller's thread and drops the entries marked as the system's
 * own. A change request is spread over a few threads that live only for that call and share one
 * index counter and one success flag. A failed source or id is logged and the rest go on.
 */
#include "tools/startup_manager.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/paths.h"
#include "processes/process_identity.h"

namespace zuvo::tools {
namespace {

// An upper limit: two ids start two threads, and an empty list starts none and reports success.
constexpr size_t kManageWorkers = 5;

// Moves the strings and the runner out of deps but leaves flavor and log, so the constructor may
// read flavor before or after this call.
platform::AutostartSetup SetupFrom(StartupManager::Deps& deps) {
  platform::AutostartSetup setup{deps.registry};
  setup.run = std::move(deps.run);
  setup.home = std::move(deps.home);
  setup.system_root = std::move(deps.system_root);
  setup.use_systemctl = deps.use_systemctl;
  setup.work_folder = std::move(deps.work_folder);
  return setup;
}

const char* PageType(platform::AutostartKind kind) {
  switch (kind) {
    case platform::AutostartKind::kRunValue:
    case platform::AutostartKind::kDesktopEntry:
      return "type_reg";
    case platform::AutostartKind::kService:
    case platform::AutostartKind::kSystemdUnit:
      return "type_srv";
    case platform::AutostartKind::kScheduledTask:
    case platform::AutostartKind::kSystemdTimer:
    case platform::AutostartKind::kCrontabLine:
      return "type_tsk";
  }
  return "type_tsk";
}

// The first file path of a command line, or the whole line.
std::string PathOf(const std::string& command_line) {
  std::vector<std::string> paths = extract_paths_from_cmdline(command_line);
  return paths.empty() ? command_line : paths.front();
}

StartupItem PageItem(const platform::AutostartItem& item) {
  return {item.id, PageType(item.kind), item.name, item.enabled ? "enabled" : "disabled",
          PathOf(item.command_line)};
}

}  // namespace

void to_json(Json& j, const StartupItem& item) {
  j = Json{{"id", item.id},
           {"type", item.type},
           {"name", item.name},
           {"status", item.status},
           {"path", PagePath(item.path)}};
}

StartupManager::StartupManager(Deps deps)
    : log_(deps.log), autostart_(deps.flavor, SetupFrom(deps)) {}

std::vector<StartupItem> StartupManager::get_startup_list() {
  platform::AutostartListing listing = autostart_.List();
  for (const std::string& problem : listing.problems) log_.Warn("get_startup_list", problem);
  std::vector<StartupItem> items;
  for (const platform::AutostartItem& item : listing.items) {
    if (!item.system_owned) items.push_back(PageItem(item));
  }
  return items;
}

platform::AutostartStatus StartupManager::Manage(const std::string& id, const std::string& action) {
  if (action == "enable") return autostart_.Enable(id);
  if (action == "delete") return autostart_.Remove(id);
  return autostart_.Disable(id);
}

bool StartupManager::manage_startup(const std::vector<std::string>& ids,
                                    const std::string& action) {
  std::atomic<size_t> next{0};
  std::atomic<bool> all_done{true};
  auto work = [&] {
    // Each increment hands out one index, so no id is taken twice. With seven ids the workers take
    // 0 to 6, and each stops on drawing 7 or more.
    for (size_t i; (i = next++) < ids.size();) {
      try {
        platform::AutostartStatus status = Manage(ids[i], action);
        if (!status.ok()) {
          all_done = false;
          log_.Warn("manage_startup", status.reason());
        }
      } catch (...) {
        // An exception that left a thread's function would end the whole program.
        all_done = false;
        log_.WarnCaught("manage_startup");
      }
    }
  };
  std::vector<std::thread> workers;
  for (size_t i = 0; i < std::min(kManageWorkers, ids.size()); ++i) workers.emplace_back(work);
  // The workers hold references to this call's locals, so they must end before it returns.
  for (std::thread& worker : workers) worker.join();
  return all_done;
}

}  // namespace zuvo::tools
