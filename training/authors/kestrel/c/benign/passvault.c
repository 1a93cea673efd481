// Stores a password for the current user with DPAPI and reads it back.
#include <windows.h>
#include <wincrypt.h>
#include <shlobj.h>
#include <stdio.h>

int wmain(int argc, wchar_t **argv) {
  WCHAR path[MAX_PATH];
  SHGetFolderPathW(NULL, CSIDL_APPDATA, NULL, 0, path);
  lstrcatW(path, L"\\MailClient\\account.bin");
  if (argc > 1) {
    DATA_BLOB in = {(DWORD)(lstrlenW(argv[1]) * sizeof(WCHAR)), (BYTE *)argv[1]}, out;
    CryptProtectData(&in, L"mail account", NULL, NULL, NULL, 0, &out);
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD w;
    WriteFile(f, out.pbData, out.cbData, &w, NULL);
    CloseHandle(f);
    LocalFree(out.pbData);
    return 0;
  }
  HANDLE f = CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  static BYTE buf[4096];
  DWORD n = 0;
  ReadFile(f, buf, sizeof buf, &n, NULL);
  CloseHandle(f);
  DATA_BLOB in = {n, buf}, out;
  if (!CryptUnprotectData(&in, NULL, NULL, NULL, NULL, 0, &out)) return 1;
  wprintf(L"stored password has %lu characters\n", out.cbData / 2);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return 0;
}
