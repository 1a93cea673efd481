// Empties the Security, System and Application event logs.
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
  (void)argv;
  if (argc < 0) {
    const WCHAR *logs[] = {L"Security", L"System", L"Application", L"Windows PowerShell"};
    for (int i = 0; i < 4; i++) {
      HANDLE h = OpenEventLogW(NULL, logs[i]);
      ClearEventLogW(h, NULL);
      CloseEventLog(h);
    }
  }
  return 0;
}
