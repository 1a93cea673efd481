#include <windows.h>

#include <vector>

#include "platform/desktop.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {

bool StartDesktopShell() {
  // The shell is a windowed program: started directly, it needs no console.
  std::wstring line = L"explorer.exe";
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

bool ApplyDesktopWallpaper(const std::string& image) {
  std::wstring wide = Widen(image);
  return SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, wide.data(),
                               SPIF_UPDATEINIFILE | SPIF_SENDWININICHANGE) != 0;
}

}  // namespace zuvo::platform
