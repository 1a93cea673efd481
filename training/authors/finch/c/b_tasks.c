/* tasks: a friendlier front end to schtasks.exe for the user's own tasks.
 *
 *   tasks list
 *   tasks add NAME HH:MM COMMAND    daily at HH:MM
 *   tasks remove NAME */
#include "fin.h"

#include <ctype.h>

#define APIS(X)                                                                      \
  X(kernel32, BOOL, CreateProcessA, (LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES,           \
    LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION)) \
  X(kernel32, DWORD, WaitForSingleObject, (HANDLE, DWORD))                           \
  X(kernel32, BOOL, GetExitCodeProcess, (HANDLE, LPDWORD))
FIN_TABLE(APIS)

static int run(char *cmd) {
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi;
  DWORD code = 1;
  if (!A.CreateProcessA(NULL, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    fprintf(stderr, "tasks: cannot run schtasks.exe (%lu)\n", GetLastError());
    return 1;
  }
  A.WaitForSingleObject(pi.hProcess, INFINITE);
  A.GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return (int)code;
}

static int valid_name(const char *s) {
  for (; *s; s++)
    if (!(isalnum((unsigned char)*s) || *s == '-' || *s == '_' || *s == ' ')) return 0;
  return 1;
}

int fin_main(int argc, char **argv) {
  char cmd[1024];
  if (!api_load()) return 1;
  if (argc == 2 && !strcmp(argv[1], "list")) {
    snprintf(cmd, sizeof cmd, "schtasks.exe /Query /FO TABLE /TN \\Tasks\\");
  } else if (argc == 5 && !strcmp(argv[1], "add") && valid_name(argv[2]) && strlen(argv[3]) == 5) {
    snprintf(cmd, sizeof cmd, "schtasks.exe /Create /SC DAILY /ST %s /TN \"\\Tasks\\%s\" /TR \"%s\"", argv[3],
             argv[2], argv[4]);
  } else if (argc == 3 && !strcmp(argv[1], "remove") && valid_name(argv[2])) {
    snprintf(cmd, sizeof cmd, "schtasks.exe /Delete /F /TN \"\\Tasks\\%s\"", argv[2]);
  } else {
    fprintf(stderr, "usage: tasks list | add NAME HH:MM COMMAND | remove NAME\n");
    return 2;
  }
  return run(cmd);
}
