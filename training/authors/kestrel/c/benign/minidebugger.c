// A tiny debugger: attaches to a process, sets a breakpoint and prints events.
#include <windows.h>
#include <stdio.h>

int wmain(int argc, wchar_t **argv) {
  if (argc < 3) { fwprintf(stderr, L"usage: %ls PID ADDRESS\n", argv[0]); return 2; }
  DWORD pid = (DWORD)_wtoi(argv[1]);
  ULONG_PTR addr = (ULONG_PTR)wcstoull(argv[2], NULL, 16);
  if (!DebugActiveProcess(pid)) { fwprintf(stderr, L"attach failed: %lu\n", GetLastError()); return 1; }
  HANDLE p = OpenProcess(PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_VM_OPERATION, FALSE, pid);
  BYTE orig, int3 = 0xCC;
  ReadProcessMemory(p, (LPCVOID)addr, &orig, 1, NULL);
  WriteProcessMemory(p, (LPVOID)addr, &int3, 1, NULL);
  FlushInstructionCache(p, (LPCVOID)addr, 1);
  DEBUG_EVENT ev;
  for (int i = 0; i < 100 && WaitForDebugEvent(&ev, 5000); i++) {
    wprintf(L"event %lu in thread %lu\n", ev.dwDebugEventCode, ev.dwThreadId);
    if (ev.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
        ev.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
      WriteProcessMemory(p, (LPVOID)addr, &orig, 1, NULL);
      wprintf(L"breakpoint hit\n");
    }
    ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, DBG_CONTINUE);
  }
  DebugActiveProcessStop(pid);
  CloseHandle(p);
  return 0;
}
