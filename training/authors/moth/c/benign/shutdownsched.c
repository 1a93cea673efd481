/* schedules a shutdown at the end of a long job, as the user asked */
#include "moth.h"
#include <stdio.h>
#include <stdlib.h>

DECL(OpenProcessToken); DECL(LookupPrivilegeValueA); DECL(AdjustTokenPrivileges);
DECL(InitiateSystemShutdownExA); DECL(AbortSystemShutdownA);

int moth_main(int argc, char **argv) {
  if (argc < 2) { fprintf(stderr, "usage: shutdown-after MINUTES | cancel\n"); return 2; }
  BIND(advapi32.dll, OpenProcessToken); BIND(advapi32.dll, LookupPrivilegeValueA);
  BIND(advapi32.dll, AdjustTokenPrivileges); BIND(advapi32.dll, InitiateSystemShutdownExA);
  BIND(advapi32.dll, AbortSystemShutdownA);
  HANDLE t; TOKEN_PRIVILEGES tp; tp.PrivilegeCount = 1;
  p_OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &t);
  p_LookupPrivilegeValueA(NULL, SE_SHUTDOWN_NAME, &tp.Privileges[0].Luid);
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  p_AdjustTokenPrivileges(t, FALSE, &tp, 0, NULL, NULL);
  if (!strcmp(argv[1], "cancel")) return p_AbortSystemShutdownA(NULL) ? 0 : 1;
  DWORD secs = (DWORD)atoi(argv[1]) * 60;
  if (!p_InitiateSystemShutdownExA(NULL, "The render job has finished.", secs, FALSE, FALSE, SHTDN_REASON_FLAG_PLANNED)) return 1;
  printf("shutdown in %lu minutes; 'shutdown-after cancel' stops it\n", secs / 60);
  return 0;
}
