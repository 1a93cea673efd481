#include <windows.h>

#include <vector>

#include "platform/desktop.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {

bool StartDesktopShell() {
  // The shell is a windowed program: started directly, it needs no console.
  return StartDetached(L"explorer.exe");
}

bool ApplyDesktopWallpaper(const std::string& image) {
  std::wstring wide = Widen(image);
  return SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, wide.data(),
                               SPIF_UPDATEINIFILE | SPIF_SENDWININICHANGE) != 0;
}

}  // namespace zuvo::platform
