/* peek: a small process inspector. Lists a process's memory regions or
 * dumps bytes of one of them as hex, like a debugger's memory window.
 *
 *   peek PID            regions
 *   peek PID ADDR [N]   N bytes (default 256) from ADDR */
#include "fin.h"

#define APIS(X)                                                                          \
  X(kernel32, HANDLE, OpenProcess, (DWORD, BOOL, DWORD))                                 \
  X(kernel32, SIZE_T, VirtualQueryEx, (HANDLE, LPCVOID, PMEMORY_BASIC_INFORMATION, SIZE_T)) \
  X(kernel32, BOOL, ReadProcessMemory, (HANDLE, LPCVOID, LPVOID, SIZE_T, SIZE_T *))      \
  X(kernel32, BOOL, QueryFullProcessImageNameA, (HANDLE, DWORD, LPSTR, PDWORD))
FIN_TABLE(APIS)

static const char *prot(DWORD p) {
  switch (p & 0xff) {
    case PAGE_READONLY: return "r--";
    case PAGE_READWRITE: return "rw-";
    case PAGE_EXECUTE_READ: return "r-x";
    case PAGE_EXECUTE_READWRITE: return "rwx";
    case PAGE_EXECUTE: return "--x";
    default: return "---";
  }
}

int fin_main(int argc, char **argv) {
  char image[MAX_PATH];
  DWORD len = sizeof image;
  if (argc < 2) {
    fprintf(stderr, "usage: peek PID [ADDR [N]]\n");
    return 2;
  }
  if (!api_load()) return 1;
  DWORD pid = (DWORD)strtoul(argv[1], NULL, 0);
  HANDLE p = A.OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!p) {
    fprintf(stderr, "peek: cannot open process %lu (%lu)\n", pid, GetLastError());
    return 1;
  }
  if (A.QueryFullProcessImageNameA(p, 0, image, &len)) printf("%lu %s\n", pid, image);
  if (argc == 2) {
    MEMORY_BASIC_INFORMATION mbi;
    for (BYTE *at = NULL; A.VirtualQueryEx(p, at, &mbi, sizeof mbi); at = (BYTE *)mbi.BaseAddress + mbi.RegionSize)
      if (mbi.State == MEM_COMMIT)
        printf("%p %10zu %s %s\n", mbi.BaseAddress, (size_t)mbi.RegionSize, prot(mbi.Protect),
               mbi.Type == MEM_IMAGE ? "image" : mbi.Type == MEM_MAPPED ? "mapped" : "private");
  } else {
    uintptr_t addr = (uintptr_t)strtoull(argv[2], NULL, 16);
    size_t n = argc > 3 ? strtoul(argv[3], NULL, 0) : 256;
    BYTE buf[4096];
    SIZE_T got = 0;
    if (n > sizeof buf) n = sizeof buf;
    if (!A.ReadProcessMemory(p, (LPCVOID)addr, buf, n, &got)) {
      fprintf(stderr, "peek: cannot read at %p\n", (void *)addr);
      return 1;
    }
    for (SIZE_T i = 0; i < got; i += 16) {
      printf("%p ", (void *)(addr + i));
      for (SIZE_T j = i; j < i + 16 && j < got; j++) printf(" %02x", buf[j]);
      putchar('\n');
    }
  }
  CloseHandle(p);
  return 0;
}
