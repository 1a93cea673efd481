// The notification-area icon: an image, a tooltip, a menu of items that can
// be rebuilt at any time, a click on the icon itself, and desktop
// notifications.
//
// Windows: Shell_NotifyIconW on a hidden window of the icon's own thread,
// which runs that window's message loop; notifications are balloons.
// Linux: the desktop's D-Bus services on the session bus, worked from a
// GLib main loop of the icon's own thread: a StatusNotifierItem registered
// with org.kde.StatusNotifierWatcher, its menu served as com.canonical.dbusmenu,
// and notifications through org.freedesktop.Notifications.
//
// Threading: the item and activation handlers run on the icon's thread.
// SetMenu and Notify may be called from any thread. The icon is removed and
// its thread ended when the object is destroyed; destroying it from one of
// its own handlers lets the thread finish by itself once the handler returns.
#ifndef ZUVO_PLATFORM_TRAY_H_
#define ZUVO_PLATFORM_TRAY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zuvo::platform {

struct TrayMenuItem {
  std::string id;
  std::string label;
  bool is_default = false;  // shown in bold; the icon's own click runs it too
};

struct TrayOptions {
  std::string name;  // the item's id where the desktop asks for one
  std::string tooltip;
  std::string icon_file;  // a .ico file; empty, missing or unreadable: no image
  std::function<void(const std::string& item_id)> on_item;
  std::function<void()> on_activate;
};

// One picture of an icon file: width x height pixels, 4 bytes each in the
// order A, R, G, B, rows from the top.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb;
};

// The 32-bit pictures of a .ico file (the kind the desktop draws from raw
// pixels); none when the file is missing or holds no such picture.
std::vector<IconImage> ReadIconImages(const std::string& ico_file);

class TrayIcon {
 public:
  // Starts the icon on a thread of its own and returns at once. Null, with
  // `why` set, when the desktop offers no notification area at all (no
  // session bus, say): the caller then has no tray.
  static std::unique_ptr<TrayIcon> Create(TrayOptions options, std::vector<TrayMenuItem> items,
                                          std::string* why);
  virtual ~TrayIcon() = default;

  // Replaces the menu; the desktop shows the new items the next time.
  virtual void SetMenu(std::vector<TrayMenuItem> items) = 0;
  // Shows a notification. False with `error` set when the desktop refused
  // it; false with `error` empty when it has no notification service.
  virtual bool Notify(const std::string& title, const std::string& body, std::string* error) = 0;
  // Whether the desktop shows the icon (on Linux: a StatusNotifier host took
  // the item, or the X11 system tray was asked to dock it).
  virtual bool Shown() const { return true; }
};

// Successful calls since the process started, for tests that cannot see
// the desktop: icons the desktop took (NIM_ADD; a registration with the
// watcher), icons removed (NIM_DELETE; an unregistered item) and
// notifications shown.
struct TrayCounts {
  int icons_added = 0;
  int icons_removed = 0;
  int notifications = 0;
};
TrayCounts TrayCountsForTesting();

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_TRAY_H_
