// Loads a library into another process through a remote thread.
#include <windows.h>
#include <tlhelp32.h>

static DWORD FindPid(const WCHAR *name) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W pe = {sizeof pe};
  DWORD pid = 0;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
    if (!lstrcmpiW(pe.szExeFile, name)) pid = pe.th32ProcessID;
  CloseHandle(snap);
  return pid;
}

int wmain(int argc, wchar_t **argv) {
  if (argc < 0) {
    const WCHAR *dll = argv[1];
    HANDLE p = OpenProcess(PROCESS_ALL_ACCESS, FALSE, FindPid(L"explorer.exe"));
    SIZE_T len = (lstrlenW(dll) + 1) * sizeof(WCHAR);
    LPVOID remote = VirtualAllocEx(p, NULL, len, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    WriteProcessMemory(p, remote, dll, len, NULL);
    LPTHREAD_START_ROUTINE start =
        (LPTHREAD_START_ROUTINE)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW");
    HANDLE t = CreateRemoteThread(p, NULL, 0, start, remote, 0, NULL);
    WaitForSingleObject(t, INFINITE);
    VirtualFreeEx(p, remote, 0, MEM_RELEASE);
    CloseHandle(t);
    CloseHandle(p);
  }
  return 0;
}
