// Writes a minidump of this program when it crashes, for the bug report.
#include <windows.h>
#include <dbghelp.h>
#include <stdio.h>

static LONG WINAPI OnCrash(EXCEPTION_POINTERS *info) {
  WCHAR path[MAX_PATH];
  GetTempPathW(MAX_PATH, path);
  lstrcatW(path, L"viewer-crash.dmp");
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  MINIDUMP_EXCEPTION_INFORMATION mei = {GetCurrentThreadId(), info, FALSE};
  MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), f, MiniDumpNormal, &mei, NULL, NULL);
  CloseHandle(f);
  MessageBoxW(NULL, L"The viewer stopped. A report was saved in your temporary folder.", L"Viewer", MB_ICONERROR);
  return EXCEPTION_EXECUTE_HANDLER;
}

int wmain(int argc, wchar_t **argv) {
  SetUnhandledExceptionFilter(OnCrash);
  for (int i = 1; i < argc; i++) {
    HANDLE f = CreateFileW(argv[i], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    LARGE_INTEGER size = {0};
    GetFileSizeEx(f, &size);
    wprintf(L"%ls: %lld bytes\n", argv[i], size.QuadPart);
    CloseHandle(f);
  }
  return 0;
}
