// Lists and edits the programs that start at logon, as the user asks.
#include <windows.h>
#include <stdio.h>

static const WCHAR kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

int wmain(int argc, wchar_t **argv) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_READ | KEY_SET_VALUE, &k)) return 1;
  if (argc == 3 && !lstrcmpW(argv[1], L"disable")) {
    RegDeleteValueW(k, argv[2]);
  } else if (argc == 4 && !lstrcmpW(argv[1], L"add")) {
    RegSetValueExW(k, argv[2], 0, REG_SZ, (BYTE *)argv[3], (lstrlenW(argv[3]) + 1) * sizeof(WCHAR));
  } else {
    WCHAR name[256], data[1024];
    for (DWORD i = 0;; i++) {
      DWORD nl = 256, dl = sizeof data, type;
      if (RegEnumValueW(k, i, name, &nl, NULL, &type, (BYTE *)data, &dl)) break;
      wprintf(L"%-30ls %ls\n", name, data);
    }
  }
  RegCloseKey(k);
  return 0;
}
