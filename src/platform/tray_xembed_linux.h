// The older notification area of X11 desktops (the freedesktop.org System
// Tray protocol): a small window of our own, docked into the window that
// owns the `_NET_SYSTEM_TRAY_S{screen}` selection with a
// SYSTEM_TRAY_REQUEST_DOCK message and embedded by it (XEmbed). A left click
// activates the icon; a right click opens its menu, drawn by us.
//
// Threading: one thread of its own runs the X connection and the handlers;
// SetMenu may be called from any thread. Destroying the icon from one of its
// own handlers lets the thread end by itself once the handler returns.
#ifndef ZUVO_PLATFORM_TRAY_XEMBED_LINUX_H_
#define ZUVO_PLATFORM_TRAY_XEMBED_LINUX_H_

#include <memory>
#include <vector>

#include "platform/tray.h"

namespace zuvo::platform {

class XEmbedIcon {
 public:
  // Null when there is no X display or no system tray on it.
  static std::unique_ptr<XEmbedIcon> Create(const TrayOptions& options,
                                            std::vector<IconImage> images,
                                            std::vector<TrayMenuItem> items);
  virtual ~XEmbedIcon() = default;
  virtual void SetMenu(std::vector<TrayMenuItem> items) = 0;
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_TRAY_XEMBED_LINUX_H_
