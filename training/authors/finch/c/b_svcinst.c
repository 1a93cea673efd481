/* syncd: a small folder-sync service that installs and removes itself.
 *
 *   syncd install | uninstall | start | stop | run */
#include "fin.h"

#define APIS(X)                                                                       \
  X(advapi32, SC_HANDLE, OpenSCManagerA, (LPCSTR, LPCSTR, DWORD))                     \
  X(advapi32, SC_HANDLE, CreateServiceA, (SC_HANDLE, LPCSTR, LPCSTR, DWORD, DWORD,    \
    DWORD, DWORD, LPCSTR, LPCSTR, LPDWORD, LPCSTR, LPCSTR, LPCSTR))                   \
  X(advapi32, SC_HANDLE, OpenServiceA, (SC_HANDLE, LPCSTR, DWORD))                    \
  X(advapi32, BOOL, DeleteService, (SC_HANDLE))                                       \
  X(advapi32, BOOL, StartServiceA, (SC_HANDLE, DWORD, LPCSTR *))                      \
  X(advapi32, BOOL, ControlService, (SC_HANDLE, DWORD, LPSERVICE_STATUS))             \
  X(advapi32, BOOL, CloseServiceHandle, (SC_HANDLE))                                  \
  X(advapi32, BOOL, StartServiceCtrlDispatcherA, (const SERVICE_TABLE_ENTRYA *))      \
  X(advapi32, SERVICE_STATUS_HANDLE, RegisterServiceCtrlHandlerA, (LPCSTR, LPHANDLER_FUNCTION)) \
  X(advapi32, BOOL, SetServiceStatus, (SERVICE_STATUS_HANDLE, LPSERVICE_STATUS))
FIN_TABLE(APIS)

#define NAME "SyncdFolderSync"
static SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS};
static SERVICE_STATUS_HANDLE status_handle;
static HANDLE stop_event;

static void WINAPI control(DWORD code) {
  if (code == SERVICE_CONTROL_STOP) {
    status.dwCurrentState = SERVICE_STOP_PENDING;
    A.SetServiceStatus(status_handle, &status);
    SetEvent(stop_event);
  }
}

static void WINAPI service_main(DWORD argc, LPSTR *argv) {
  (void)argc;
  (void)argv;
  status_handle = A.RegisterServiceCtrlHandlerA(NAME, control);
  stop_event = CreateEventA(NULL, TRUE, FALSE, NULL);
  status.dwCurrentState = SERVICE_RUNNING;
  status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  A.SetServiceStatus(status_handle, &status);
  while (WaitForSingleObject(stop_event, 30000) == WAIT_TIMEOUT) {
    /* one sync pass of the configured folders would go here */
  }
  status.dwCurrentState = SERVICE_STOPPED;
  A.SetServiceStatus(status_handle, &status);
}

static int manage(const char *verb) {
  char self[MAX_PATH], bin[MAX_PATH + 8];
  SERVICE_STATUS st;
  int rc = 1;
  SC_HANDLE scm = A.OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  if (!scm) {
    fprintf(stderr, "syncd: needs an administrator (%lu)\n", GetLastError());
    return 1;
  }
  if (!strcmp(verb, "install")) {
    GetModuleFileNameA(NULL, self, sizeof self);
    snprintf(bin, sizeof bin, "\"%s\" run", self);
    SC_HANDLE s = A.CreateServiceA(scm, NAME, "Syncd folder sync", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, bin, NULL, NULL, NULL,
                                   "NT AUTHORITY\\LocalService", NULL);
    if (s) rc = 0, A.CloseServiceHandle(s);
  } else {
    SC_HANDLE s = A.OpenServiceA(scm, NAME, SERVICE_ALL_ACCESS);
    if (s) {
      if (!strcmp(verb, "uninstall")) rc = !A.DeleteService(s);
      else if (!strcmp(verb, "start")) rc = !A.StartServiceA(s, 0, NULL);
      else if (!strcmp(verb, "stop")) rc = !A.ControlService(s, SERVICE_CONTROL_STOP, &st);
      A.CloseServiceHandle(s);
    }
  }
  if (rc) fprintf(stderr, "syncd: %s failed (%lu)\n", verb, GetLastError());
  A.CloseServiceHandle(scm);
  return rc;
}

int fin_main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: syncd install|uninstall|start|stop|run\n");
    return 2;
  }
  if (!api_load()) return 1;
  if (!strcmp(argv[1], "run")) {
    SERVICE_TABLE_ENTRYA table[] = {{NAME, service_main}, {NULL, NULL}};
    return !A.StartServiceCtrlDispatcherA(table);
  }
  return manage(argv[1]);
}
