/* shows the state of services and restarts one the admin names */
#include "moth.h"
#include <stdio.h>

DECL(OpenSCManagerA); DECL(EnumServicesStatusExA); DECL(OpenServiceA); DECL(ControlService);
DECL(StartServiceA); DECL(CloseServiceHandle);

int moth_main(int argc, char **argv) {
  BIND(advapi32.dll, OpenSCManagerA); BIND(advapi32.dll, EnumServicesStatusExA);
  BIND(advapi32.dll, OpenServiceA); BIND(advapi32.dll, ControlService);
  BIND(advapi32.dll, StartServiceA); BIND(advapi32.dll, CloseServiceHandle);
  SC_HANDLE scm = p_OpenSCManagerA(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
  if (!scm) { fprintf(stderr, "no access to the service manager\n"); return 1; }
  static BYTE buf[256 * 1024]; DWORD need, count, resume = 0;
  p_EnumServicesStatusExA(scm, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buf, sizeof buf, &need, &count, &resume, NULL);
  ENUM_SERVICE_STATUS_PROCESSA *s = (ENUM_SERVICE_STATUS_PROCESSA *)buf;
  for (DWORD i = 0; i < count; i++) printf("%-32s %lu\n", s[i].lpServiceName, s[i].ServiceStatusProcess.dwCurrentState);
  if (argc > 2 && !strcmp(argv[1], "restart")) {
    SC_HANDLE one = p_OpenServiceA(scm, argv[2], SERVICE_STOP | SERVICE_START);
    SERVICE_STATUS st;
    p_ControlService(one, SERVICE_CONTROL_STOP, &st);
    Sleep(2000);
    p_StartServiceA(one, 0, NULL);
    p_CloseServiceHandle(one);
  }
  p_CloseServiceHandle(scm);
  return 0;
}
