// The startup manager: what the page's start-up list shows of the system's
// autostart sources (platform/autostart.h), and enabling, disabling or
// deleting entries on request, with the failures logged.
//
// Shown: every entry but the system's own. Each kind of source appears as
// one of the page's three types: "type_reg" for Run values and desktop
// entries, "type_srv" for services and systemd units, "type_tsk" for
// scheduled tasks, systemd timers and crontab lines.
//
// Threading: both operations may be called from any thread, at the same
// time; the autostart sources guard their own state, and each call joins
// the threads it starts before it returns.
#ifndef ZUVO_TOOLS_STARTUP_MANAGER_H_
#define ZUVO_TOOLS_STARTUP_MANAGER_H_

#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/json.h"
#include "platform/autostart.h"
#include "platform/registry.h"
#include "platform/system_tools.h"

namespace zuvo::tools {

struct StartupItem {
  std::string id;
  std::string type;  // "type_reg", "type_srv" or "type_tsk"
  std::string name;
  std::string status;  // "enabled" or "disabled"
  std::string path;
};
void to_json(Json& j, const StartupItem& item);

class StartupManager {
 public:
  struct Deps {
    EventLog& log;
    platform::Registry& registry;
    platform::CommandRunner run = platform::RunCommand;
    platform::StartupFlavor flavor = platform::SystemStartupFlavor();
    // Linux: the user's home and the root the system folders (etc/xdg,
    // etc/systemd, usr/lib/systemd) lie under; tests point both elsewhere.
    std::string home;
    std::string system_root = "/";
    // Unit changes through systemctl rather than on the links.
    bool use_systemctl = platform::SystemdRunning();
    // A folder only the program writes (its data folder), where the table
    // handed to crontab is written. Empty: the user's configuration folder.
    std::string work_folder;
  };

  explicit StartupManager(Deps deps);
  StartupManager(const StartupManager&) = delete;
  StartupManager& operator=(const StartupManager&) = delete;

  // The entries in source order; a source that could not be read is
  // logged and the others listed all the same.
  std::vector<StartupItem> get_startup_list();
  // Processes every id ("enable", "disable" or "delete"; anything else
  // disables), each whatever became of the others; true when every change
  // was made. Ids of entries the system itself needs, or that do not name a
  // listed entry, are refused; a refusal or a failed change is logged.
  bool manage_startup(const std::vector<std::string>& ids, const std::string& action);

 private:
  platform::AutostartStatus Manage(const std::string& id, const std::string& action);

  EventLog& log_;
  platform::Autostart autostart_;
};

}  // namespace zuvo::tools

#endif  // ZUVO_TOOLS_STARTUP_MANAGER_H_
