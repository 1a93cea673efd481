/* crashcatch: runs a program under the debug API and writes a minidump of
 * it when it crashes, for bug reports.
 *
 *   crashcatch DUMP.dmp COMMAND LINE... */
#include "fin.h"

#include <dbghelp.h>

#define APIS(X)                                                                                   \
  X(kernel32, BOOL, CreateProcessA, (LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES,                        \
    LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION))   \
  X(kernel32, BOOL, WaitForDebugEvent, (LPDEBUG_EVENT, DWORD))                                    \
  X(kernel32, BOOL, ContinueDebugEvent, (DWORD, DWORD, DWORD))                                    \
  X(dbghelp, BOOL, MiniDumpWriteDump, (HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,                      \
    PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION))
FIN_TABLE(APIS)

int fin_main(int argc, char **argv) {
  char cmd[2048] = "";
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi;
  DEBUG_EVENT ev;
  int first_chance_seen = 0;
  if (argc < 3) {
    fprintf(stderr, "usage: crashcatch DUMP.dmp COMMAND LINE...\n");
    return 2;
  }
  for (int i = 2; i < argc; i++) {
    strncat(cmd, argv[i], sizeof cmd - strlen(cmd) - 2);
    strcat(cmd, " ");
  }
  if (!api_load()) return 1;
  if (!A.CreateProcessA(NULL, cmd, NULL, NULL, FALSE, DEBUG_ONLY_THIS_PROCESS, NULL, NULL, &si, &pi)) {
    fprintf(stderr, "crashcatch: cannot start %s (%lu)\n", argv[2], GetLastError());
    return 1;
  }
  for (;;) {
    DWORD status = DBG_CONTINUE;
    if (!A.WaitForDebugEvent(&ev, INFINITE)) break;
    if (ev.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
      EXCEPTION_RECORD *er = &ev.u.Exception.ExceptionRecord;
      if (er->ExceptionCode == EXCEPTION_BREAKPOINT && !first_chance_seen) {
        first_chance_seen = 1; /* the loader's initial breakpoint */
      } else if (!ev.u.Exception.dwFirstChance) {
        HANDLE f = CreateFileA(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (f != INVALID_HANDLE_VALUE) {
          A.MiniDumpWriteDump(pi.hProcess, pi.dwProcessId, f, MiniDumpWithThreadInfo | MiniDumpWithDataSegs, NULL,
                              NULL, NULL);
          CloseHandle(f);
          printf("crash 0x%08lx at %p, dump in %s\n", er->ExceptionCode, er->ExceptionAddress, argv[1]);
        }
        TerminateProcess(pi.hProcess, er->ExceptionCode);
      } else {
        status = DBG_EXCEPTION_NOT_HANDLED;
      }
    } else if (ev.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
      printf("exited with %lu\n", ev.u.ExitProcess.dwExitCode);
      A.ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, DBG_CONTINUE);
      break;
    } else if (ev.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && ev.u.LoadDll.hFile) {
      CloseHandle(ev.u.LoadDll.hFile);
    }
    A.ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}
