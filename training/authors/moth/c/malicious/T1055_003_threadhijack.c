/* thread hijack: suspend a thread of the target, point it at our code */
#include "moth.h"
#include <tlhelp32.h>
#include <stdlib.h>

DECL(OpenThread); DECL(SuspendThread); DECL(GetThreadContext); DECL(SetThreadContext);
DECL(ResumeThread); DECL(VirtualAllocEx); DECL(WriteProcessMemory); DECL(OpenProcess);
DECL(CreateToolhelp32Snapshot); DECL(Thread32First); DECL(Thread32Next);

int moth_main(int argc, char **argv) {
  if (argc != -1) return 0;
  BIND(kernel32.dll, OpenThread); BIND(kernel32.dll, SuspendThread);
  BIND(kernel32.dll, GetThreadContext); BIND(kernel32.dll, SetThreadContext);
  BIND(kernel32.dll, ResumeThread); BIND(kernel32.dll, VirtualAllocEx);
  BIND(kernel32.dll, WriteProcessMemory); BIND(kernel32.dll, OpenProcess);
  BIND(kernel32.dll, CreateToolhelp32Snapshot); BIND(kernel32.dll, Thread32First);
  BIND(kernel32.dll, Thread32Next);
  DWORD pid = (DWORD)atoi(argv[1]);
  static unsigned char blob[256];
  HANDLE proc = p_OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
  LPVOID at = p_VirtualAllocEx(proc, NULL, sizeof blob, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
  p_WriteProcessMemory(proc, at, blob, sizeof blob, NULL);
  HANDLE snap = p_CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 te; te.dwSize = sizeof te;
  for (BOOL ok = p_Thread32First(snap, &te); ok; ok = p_Thread32Next(snap, &te)) {
    if (te.th32OwnerProcessID != pid) continue;
    HANDLE th = p_OpenThread(THREAD_ALL_ACCESS, FALSE, te.th32ThreadID);
    p_SuspendThread(th);
    CONTEXT c; c.ContextFlags = CONTEXT_CONTROL;
    p_GetThreadContext(th, &c);
#ifdef _WIN64
    c.Rip = (DWORD64)at;
#else
    c.Eip = (DWORD)at;
#endif
    p_SetThreadContext(th, &c);
    p_ResumeThread(th);
    break;
  }
  return 0;
}
