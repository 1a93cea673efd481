#include "platform/desktop.h"

namespace zuvo::platform {

// Desktops here have no single shell process to bring back, and the
// wallpaper belongs to whichever desktop environment runs.
bool StartDesktopShell() {
  return false;
}

bool ApplyDesktopWallpaper(const std::string&) {
  return false;
}

}  // namespace zuvo::platform
