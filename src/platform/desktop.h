// The user's desktop: its shell process and its wallpaper.
#ifndef ZUVO_PLATFORM_DESKTOP_H_
#define ZUVO_PLATFORM_DESKTOP_H_

#include <string>

namespace zuvo::platform {

// Starts the Windows shell ("explorer.exe") through the command shell
// without waiting for it. False when it could not be started, and always on
// systems without that shell.
bool StartDesktopShell();

// Shows `image` as the desktop wallpaper and stores it in the user's
// profile. False where the system has no such setting.
bool ApplyDesktopWallpaper(const std::string& image);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_DESKTOP_H_
