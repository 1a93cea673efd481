// The tray icon: present in the notification area whether or not the
// window is shown, with a menu in the configured language (open, boost
// memory, check for updates, exit), and the channel for notifications: one
// for every block by a protection and the memory boost's result.
//
// Threading: the menu actions run on the icon's own thread. Notifications,
// the menu refresh and Stop may be called from any thread; Stop may also be
// reached from a menu action (exit).
#ifndef ZUVO_APP_TRAY_H_
#define ZUVO_APP_TRAY_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/json.h"
#include "platform/tray.h"

namespace zuvo {

// The catalogue key of each menu item's text ("open_ui" -> "tray.open").
const std::map<std::string, std::string>& TrayMenuKeys();
// The catalogue key of each block's notification title, by log action.
const std::map<std::string, std::string>& BlockTitleKeys();
// The catalogue message of a "BLOCK" entry's notice: the program stopped and
// the file that caused it, or what was refused, quarantined or put right.
std::pair<std::string, Json> BlockNotice(const Json& entry);

class Tray {
 public:
  struct Deps {
    ConfigStore& config;
    EventLog& log;
    std::string icon_file;                  // the program's .ico; no image when unreadable
    std::function<void()> open;             // the main window, restored
    std::function<void()> optimize_memory;  // returns at once
    std::function<void()> exit;             // the application's close
  };

  explicit Tray(Deps deps);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The update check behind the menu's update item; until it is set the
  // item is left out of the menu.
  void SetUpdateCheck(std::function<void()> check);

  // Creates and starts the icon once. Without a notification area (no
  // desktop session) there is no icon, and one warning says why.
  void show_tray();
  bool shown() const;
  // The menu text of `key` in the configured language; empty for any other key.
  std::string get_tray_text(const std::string& key) const;
  // Rebuilds the menu in the configured language (after a language change).
  void RefreshMenu();
  // Shows a notification; false when there is no icon or it was not shown.
  // A failure the desktop reports is logged as "show_notification".
  bool show_notification(const std::string& title, const std::string& message);
  // The notification of one block; other actions show nothing. `code` is
  // accepted and not shown. Failures are dropped.
  void trigger_block_notification(const std::string& action, const std::string& source,
                                  const Json& target = nullptr, const Json& code = nullptr);
  // A "BLOCK" entry of the event log.
  void NoteBlock(const Json& entry);
  // Removes the icon; later notifications and show_tray do nothing.
  void Stop();

 private:
  std::vector<platform::TrayMenuItem> Menu() const;
  void RunItem(const std::string& id);

  Deps deps_;
  mutable std::mutex mutex_;
  std::unique_ptr<platform::TrayIcon> icon_;  // under mutex_
  std::function<void()> update_check_;        // under mutex_
  bool tried_ = false;                        // under mutex_: show_tray ran
  bool stopped_ = false;                      // under mutex_
};

}  // namespace zuvo

#endif  // ZUVO_APP_TRAY_H_
