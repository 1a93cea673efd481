/* a calculator that compiles expressions to machine code in executable memory */
#include "moth.h"
#include <stdio.h>
#include <stdlib.h>

DECL(VirtualAlloc); DECL(VirtualProtect); DECL(FlushInstructionCache); DECL(VirtualFree);

int moth_main(int argc, char **argv) {
  BIND(kernel32.dll, VirtualAlloc); BIND(kernel32.dll, VirtualProtect);
  BIND(kernel32.dll, FlushInstructionCache); BIND(kernel32.dll, VirtualFree);
  int a = argc > 1 ? atoi(argv[1]) : 2, b = argc > 2 ? atoi(argv[2]) : 3;
  unsigned char code[] = {0xB8, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0xC3}; /* mov eax,a; add eax,b; ret */
  memcpy(code + 1, &a, 4); memcpy(code + 6, &b, 4);
  unsigned char *mem = p_VirtualAlloc(NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  memcpy(mem, code, sizeof code);
  DWORD old; p_VirtualProtect(mem, 4096, PAGE_EXECUTE_READ, &old);
  p_FlushInstructionCache(GetCurrentProcess(), mem, sizeof code);
  printf("%d + %d = %d\n", a, b, ((int (*)(void))mem)());
  p_VirtualFree(mem, 0, MEM_RELEASE);
  return 0;
}
