// Lets a console program also ship as a DLL started with
// "rundll32 NAME.dll,Start ARGS": the export turns its command line into
// argv and calls the program's wmain on a thread of its own.
#include <windows.h>
#include <shellapi.h>

#include <string>

int wmain(int argc, wchar_t** argv);

namespace {

DWORD WINAPI run(void* param) {
  auto* line = static_cast<std::wstring*>(param);
  const std::wstring full = L"heron " + *line;
  delete line;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(full.c_str(), &argc);
  const int code = argv ? wmain(argc, argv) : 1;
  LocalFree(argv);
  return DWORD(code);
}

}  // namespace

extern "C" __declspec(dllexport) void CALLBACK Start(HWND, HINSTANCE, LPSTR, int) {
  const wchar_t* raw = GetCommandLineW();
  // rundll32 passes "rundll32 NAME,Start ARGS"; keep what follows the entry.
  std::wstring line = raw;
  const auto entry = line.find(L",Start");
  line = entry == std::wstring::npos ? L"" : line.substr(entry + 6);
  HANDLE t = CreateThread(nullptr, 0, run, new std::wstring(line), 0, nullptr);
  if (t) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(self);
  return TRUE;
}
