// Registers, starts or removes this product's own background service.
#include <windows.h>
#include <stdio.h>

int wmain(int argc, wchar_t **argv) {
  if (argc < 2) { fwprintf(stderr, L"usage: %ls install|start|remove\n", argv[0]); return 2; }
  SC_HANDLE scm = OpenSCManagerW(NULL, NULL, SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT);
  if (!scm) { fwprintf(stderr, L"run as administrator (error %lu)\n", GetLastError()); return 1; }
  if (!lstrcmpW(argv[1], L"install")) {
    WCHAR self[MAX_PATH], bin[MAX_PATH + 16];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    wsprintfW(bin, L"\"%s\" run", self);
    SC_HANDLE s = CreateServiceW(scm, L"PrintSpoolHelper", L"Print Queue Helper", SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                 bin, NULL, NULL, NULL, L"NT AUTHORITY\\LocalService", NULL);
    SERVICE_DESCRIPTIONW d = {L"Keeps the print queue of the Office Printer tidy."};
    ChangeServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, &d);
    CloseServiceHandle(s);
  } else {
    SC_HANDLE s = OpenServiceW(scm, L"PrintSpoolHelper", SERVICE_ALL_ACCESS);
    if (!lstrcmpW(argv[1], L"start")) StartServiceW(s, 0, NULL);
    else {
      SERVICE_STATUS st;
      ControlService(s, SERVICE_CONTROL_STOP, &st);
      DeleteService(s);
    }
    CloseServiceHandle(s);
  }
  CloseServiceHandle(scm);
  return 0;
}
