// The startup manager: lists what starts with the system outside its own
// components, and enables, disables or deletes entries on request.
//
// Windows: Run values of the registry (a disabled one moved to the sibling
// "Run_Disabled" key), services, and scheduled tasks. Linux, in the same
// three kinds: desktop autostart entries (~/.config/autostart and
// /etc/xdg/autostart), systemd units started for boot or log-on (system and
// user), and scheduled starts (systemd timers and the "@reboot" lines of
// the user's crontab). Commands run from argument vectors, never through a
// shell. The user's folders are the user's to change while the program,
// perhaps as root, works in them: entries, unit links and the crontab file
// are written and deleted by folder handle, each folder below the home
// opened without following a link, and an entry only while it is the file
// listed.
#ifndef ZUVO_TOOLS_STARTUP_MANAGER_H_
#define ZUVO_TOOLS_STARTUP_MANAGER_H_

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_log.h"
#include "core/json.h"
#include "platform/command.h"
#include "platform/file_identity.h"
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

// Rows of comma-separated text with quoted fields ("" for a quote inside).
std::vector<std::vector<std::string>> ParseCsv(std::string_view text);
// The scheduled tasks of `schtasks /query /fo csv /v` output.
std::vector<StartupItem> TasksFromCsv(std::string_view text);

class StartupManager {
 public:
  using RunCommand = std::function<platform::CommandResult(const std::vector<std::string>&)>;

  struct Deps {
    EventLog& log;
    platform::Registry& registry;
    RunCommand run = platform::RunCommand;
    platform::StartupFlavor flavor = platform::SystemStartupFlavor();
    // Linux: the user's home and the root the system folders (etc/xdg,
    // etc/systemd, usr/lib/systemd) lie under; tests point both elsewhere.
    std::string home;
    std::string system_root = "/";
    // Unit changes through systemctl rather than on the links.
    bool use_systemctl = platform::SystemdRunning();
    // A folder only the program writes (its data folder): the table handed
    // to crontab is written there, where no other user can swap it before
    // crontab reads it. Empty: the user's configuration folder.
    std::string work_folder;
  };

  explicit StartupManager(Deps deps);
  StartupManager(const StartupManager&) = delete;
  StartupManager& operator=(const StartupManager&) = delete;

  // The three collectors side by side; their lists in the order of the kinds.
  std::vector<StartupItem> get_startup_list();
  // Processes every id ("enable", "disable" or "delete"; anything else
  // disables), each whatever became of the others; true when every change
  // was made. Ids of entries the system itself needs, or that do not name a
  // listed entry, are refused; a refusal or a failed change is logged.
  bool manage_startup(const std::vector<std::string>& ids, const std::string& action);

 private:
  std::vector<StartupItem> RegistryItems();
  std::vector<StartupItem> ServiceItems();
  std::vector<StartupItem> TaskItems();
  std::vector<StartupItem> AutostartItems();
  std::vector<StartupItem> UnitItems(bool timers);
  // Throws what went wrong with one id.
  void Manage(const std::string& id, const std::string& action);
  // Runs a command that changes an entry; throws unless it ran and said 0.
  void RunChecked(const std::vector<std::string>& argv);
  void ManageRegistry(const std::string& id, const std::string& action);
  void ManageAutostart(const std::string& file, const std::string& action);
  void ManageUnit(bool user, const std::string& unit, const std::string& action);
  std::vector<StartupItem> CronItems();
  void ManageCron(const std::string& command, const std::string& action);

  // The folder of the user's that the user's configuration lies below (the
  // home); from there down nothing is followed through a link.
  std::string UserBase() const;
  std::string UserConfig() const;
  std::string UserAutostart() const;
  std::string SystemAutostart() const;
  // Where units are configured (links and local unit files), then the
  // vendor's folders, for the system or the user.
  std::vector<std::string> UnitFolders(bool user) const;

  Deps deps_;  // read-only after construction
  // One crontab edit at a time: each reads, changes and installs the whole.
  std::mutex cron_mutex_;
  // The user's autostart entries as last listed (or last written), by
  // comparison form: only the file listed is changed or deleted.
  void NoteListed(const std::string& file, const platform::FileIdentity& id);
  std::optional<platform::FileIdentity> ListedIdentity(const std::string& file) const;
  mutable std::mutex listed_mutex_;
  std::map<std::string, platform::FileIdentity> listed_;
};

}  // namespace zuvo::tools

#endif  // ZUVO_TOOLS_STARTUP_MANAGER_H_
