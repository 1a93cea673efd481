/* sinfo: system summary, running processes, or the modules of one process.
 *
 *   sinfo | sinfo ps | sinfo mods PID */
#define PSAPI_VERSION 1
#include "fin.h"

#include <psapi.h>
#include <tlhelp32.h>

#define APIS(X)                                                                          \
  X(kernel32, HANDLE, CreateToolhelp32Snapshot, (DWORD, DWORD))                          \
  X(kernel32, BOOL, Process32First, (HANDLE, LPPROCESSENTRY32))                          \
  X(kernel32, BOOL, Process32Next, (HANDLE, LPPROCESSENTRY32))                           \
  X(kernel32, HANDLE, OpenProcess, (DWORD, BOOL, DWORD))                                 \
  X(psapi, BOOL, EnumProcessModules, (HANDLE, HMODULE *, DWORD, LPDWORD))                \
  X(psapi, DWORD, GetModuleFileNameExA, (HANDLE, HMODULE, LPSTR, DWORD))                 \
  X(psapi, BOOL, GetProcessMemoryInfo, (HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD))        \
  X(kernel32, void, GetNativeSystemInfo, (LPSYSTEM_INFO))                                \
  X(kernel32, BOOL, GlobalMemoryStatusEx, (LPMEMORYSTATUSEX))                            \
  X(kernel32, BOOL, GetComputerNameA, (LPSTR, LPDWORD))
FIN_TABLE(APIS)

static void summary(void) {
  SYSTEM_INFO si;
  MEMORYSTATUSEX m = {sizeof m};
  char name[64];
  DWORD n = sizeof name;
  A.GetNativeSystemInfo(&si);
  A.GlobalMemoryStatusEx(&m);
  A.GetComputerNameA(name, &n);
  printf("computer   %s\nprocessors %lu (%s)\nmemory     %llu MiB, %lu%% in use\nuptime     %llu min\n", name,
         si.dwNumberOfProcessors, si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? "x64" : "x86",
         m.ullTotalPhys >> 20, m.dwMemoryLoad, GetTickCount64() / 60000);
}

static void processes(void) {
  PROCESSENTRY32 pe = {sizeof pe};
  HANDLE s = A.CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  printf("%6s %6s %5s %10s  %s\n", "PID", "PPID", "THR", "WS KiB", "NAME");
  for (BOOL ok = A.Process32First(s, &pe); ok; ok = A.Process32Next(s, &pe)) {
    PROCESS_MEMORY_COUNTERS pmc = {sizeof pmc};
    HANDLE p = A.OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID);
    if (p) A.GetProcessMemoryInfo(p, &pmc, sizeof pmc), CloseHandle(p);
    printf("%6lu %6lu %5lu %10zu  %s\n", pe.th32ProcessID, pe.th32ParentProcessID, pe.cntThreads,
           (size_t)(pmc.WorkingSetSize >> 10), pe.szExeFile);
  }
  CloseHandle(s);
}

static int modules(DWORD pid) {
  HMODULE mods[1024];
  DWORD need;
  char path[MAX_PATH];
  HANDLE p = A.OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!p || !A.EnumProcessModules(p, mods, sizeof mods, &need)) {
    fprintf(stderr, "sinfo: cannot list modules of %lu (%lu)\n", pid, GetLastError());
    return 1;
  }
  for (DWORD i = 0; i < need / sizeof *mods; i++)
    if (A.GetModuleFileNameExA(p, mods[i], path, sizeof path)) printf("%p  %s\n", (void *)mods[i], path);
  CloseHandle(p);
  return 0;
}

int fin_main(int argc, char **argv) {
  if (!api_load()) return 1;
  if (argc == 1) summary();
  else if (!strcmp(argv[1], "ps")) processes();
  else if (!strcmp(argv[1], "mods") && argc == 3) return modules((DWORD)strtoul(argv[2], NULL, 0));
  else {
    fprintf(stderr, "usage: sinfo | sinfo ps | sinfo mods PID\n");
    return 2;
  }
  return 0;
}
