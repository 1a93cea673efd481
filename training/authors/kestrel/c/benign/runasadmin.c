// Restarts a tool elevated when the user asks for a change that needs it.
#include <windows.h>
#include <stdio.h>

static BOOL IsElevated(void) {
  HANDLE tok;
  TOKEN_ELEVATION e = {0};
  DWORD n;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &tok)) return FALSE;
  GetTokenInformation(tok, TokenElevation, &e, sizeof e, &n);
  CloseHandle(tok);
  return e.TokenIsElevated;
}

int wmain(int argc, wchar_t **argv) {
  if (argc > 1 && !IsElevated()) {
    WCHAR self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    ShellExecuteW(NULL, L"runas", self, argv[1], NULL, SW_SHOWNORMAL);
    return 0;
  }
  HKEY k;
  if (argc > 1 && !RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\ExampleOrg\\Viewer", 0, NULL, 0,
                                   KEY_SET_VALUE, NULL, &k, NULL)) {
    RegSetValueExW(k, L"Mode", 0, REG_SZ, (BYTE *)argv[1], (lstrlenW(argv[1]) + 1) * sizeof(WCHAR));
    RegCloseKey(k);
  }
  wprintf(L"elevated: %d\n", IsElevated());
  return 0;
}
