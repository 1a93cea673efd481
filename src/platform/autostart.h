// What starts with the system or with the user's log-on, from the sources
// the system has, and switching or deleting it.
//
// Windows: Run values of the registry (a disabled one moved to the sibling
// "Run_Disabled" key), services, and scheduled tasks. Linux: desktop
// autostart entries (~/.config/autostart and /etc/xdg/autostart), systemd
// units started for boot or log-on (system and user), systemd timers, and
// the "@reboot" lines of the user's crontab. Every source is written over
// the registry, command and folder capabilities, so each system's sources
// can be exercised on the other with a file registry and stand-in commands.
//
// Commands run from argument vectors, never through a shell, and a change
// succeeds only when every command it ran said 0 and every write went
// through. The user's folders are the user's to change while the program,
// perhaps as root, works in them: entries, unit links and the crontab file
// are written and deleted by folder handle, each folder below the home
// opened without following a link, and an entry only while it is the file
// listed.
//
// Threading: List and the changes may be called from any thread and at the
// same time; each source guards what it remembers with a mutex of its own.
// List gathers the sources side by side on threads of its own and joins
// them before it returns.
#ifndef ZUVO_PLATFORM_AUTOSTART_H_
#define ZUVO_PLATFORM_AUTOSTART_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/command.h"
#include "platform/registry.h"
#include "platform/system_tools.h"

namespace zuvo::platform {

enum class AutostartKind {
  kRunValue,       // a value of a Run key
  kService,        // a Windows service
  kScheduledTask,  // a task of the Windows task scheduler
  kDesktopEntry,   // a desktop autostart entry
  kSystemdUnit,    // a systemd service unit
  kSystemdTimer,   // a systemd timer
  kCrontabLine,    // an "@reboot" line of the user's crontab
};

// Whose start it is: the user's alone, or every user's (the machine's).
enum class AutostartScope { kUser, kSystem };

struct AutostartItem {
  AutostartKind kind = AutostartKind::kRunValue;
  AutostartScope scope = AutostartScope::kSystem;
  // Names the item for a change; the same from one listing to the next
  // while the item stays where it is.
  std::string id;
  std::string name;
  // What it runs, as the source holds it (a unit's ExecStart, a timer's
  // unit); may be empty.
  std::string command_line;
  bool enabled = false;
  // Part of the system itself (its own services, tasks and units): listed
  // so the caller may show it, but never changed.
  bool system_owned = false;
};

// A change made, or the reason it was not.
class [[nodiscard]] AutostartStatus {
 public:
  static AutostartStatus Done() { return AutostartStatus(std::string(), false); }
  static AutostartStatus Failed(std::string reason) {
    return AutostartStatus(std::move(reason), true);
  }
  bool ok() const { return !failed_; }
  const std::string& reason() const { return reason_; }

 private:
  AutostartStatus(std::string reason, bool failed) : reason_(std::move(reason)), failed_(failed) {}
  std::string reason_;
  bool failed_;
};

struct AutostartListing {
  std::vector<AutostartItem> items;
  // What could not be read; the items read elsewhere are listed all the same.
  std::vector<std::string> problems;
};

using CommandRunner = std::function<CommandResult(const std::vector<std::string>&)>;

struct AutostartSetup {
  // Run keys and services (Windows sources).
  Registry& registry;
  CommandRunner run = RunCommand;
  // The user's home; empty: $HOME (and $XDG_CONFIG_HOME for the
  // configuration). Tests point it and the system's root elsewhere.
  std::string home;
  // The root the system folders (etc/xdg, etc/systemd, usr/lib/systemd) lie under.
  std::string system_root = "/";
  // Unit changes through systemctl rather than on the links.
  bool use_systemctl = SystemdRunning();
  // A folder only the program writes (its data folder): the table handed
  // to crontab is written there, where no other user can swap it before
  // crontab reads it. Empty: the user's configuration folder.
  std::string work_folder;
};

enum class AutostartChange { kEnable, kDisable, kRemove };

class Autostart {
 public:
  // The sources of `flavor`'s system, over what `setup` gives.
  Autostart(StartupFlavor flavor, AutostartSetup setup);
  ~Autostart();
  Autostart(const Autostart&) = delete;
  Autostart& operator=(const Autostart&) = delete;

  // Every source's items, in source order: Run values, services, tasks;
  // or autostart entries, units, timers, crontab lines.
  AutostartListing List();

  // `id` as listed. Enabling what is enabled, or disabling what is
  // disabled, changes nothing and succeeds. Removing a unit the vendor
  // installed keeps its file and only stops it from starting.
  AutostartStatus Enable(const std::string& id);
  AutostartStatus Disable(const std::string& id);
  AutostartStatus Remove(const std::string& id);

  // One kind of start; the kinds are defined beside their files.
  class Source;

 private:
  AutostartStatus Change(const std::string& id, AutostartChange change);

  std::vector<std::unique_ptr<Source>> sources_;  // fixed after construction
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_AUTOSTART_H_
