/* Registers a binary as an auto-start service running as LocalSystem and
 * starts it. */
#include "fin.h"

#define APIS(X)                                                                       \
  X(advapi32, SC_HANDLE, OpenSCManagerA, (LPCSTR, LPCSTR, DWORD))                     \
  X(advapi32, SC_HANDLE, CreateServiceA, (SC_HANDLE, LPCSTR, LPCSTR, DWORD, DWORD,    \
    DWORD, DWORD, LPCSTR, LPCSTR, LPDWORD, LPCSTR, LPCSTR, LPCSTR))                   \
  X(advapi32, BOOL, StartServiceA, (SC_HANDLE, DWORD, LPCSTR *))                      \
  X(advapi32, BOOL, ChangeServiceConfig2A, (SC_HANDLE, DWORD, LPVOID))                \
  X(advapi32, BOOL, CloseServiceHandle, (SC_HANDLE))
FIN_TABLE(APIS)

int fin_main(int argc, char **argv) {
  char name[32], disp[64], bin[MAX_PATH];
  if (argc > 1) snprintf(bin, sizeof bin, "%s", argv[1]);
  else GetModuleFileNameA(NULL, bin, sizeof bin);
  if (!api_load()) return 2;
  if (!fin_armed()) return 0;
  SC_HANDLE scm = A.OpenSCManagerA(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
  if (!scm) return 1;
  SC_HANDLE svc = A.CreateServiceA(scm, fin_str(FIN_T(svcname, "WinDefSync"), name, sizeof name),
                                   fin_str(FIN_T(svcdisp, "Windows Definition Sync"), disp, sizeof disp),
                                   SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                   SERVICE_ERROR_IGNORE, bin, NULL, NULL, NULL, NULL, NULL);
  if (svc) {
    SERVICE_DESCRIPTIONA d = {disp};
    A.ChangeServiceConfig2A(svc, SERVICE_CONFIG_DESCRIPTION, &d);
    A.StartServiceA(svc, 0, NULL);
    A.CloseServiceHandle(svc);
  }
  A.CloseServiceHandle(scm);
  return svc ? 0 : 1;
}
