/* packs a folder into one file with a simple XOR-scrambled index, for the installer */
#include "moth.h"
#include <stdio.h>

DECL(FindFirstFileA); DECL(FindNextFileA); DECL(CreateFileA); DECL(ReadFile); DECL(WriteFile);

int moth_main(int argc, char **argv) {
  if (argc < 3) { fprintf(stderr, "usage: pack DIR OUT\n"); return 2; }
  BIND(kernel32.dll, FindFirstFileA); BIND(kernel32.dll, FindNextFileA); BIND(kernel32.dll, CreateFileA);
  BIND(kernel32.dll, ReadFile); BIND(kernel32.dll, WriteFile);
  char pattern[MAX_PATH]; snprintf(pattern, sizeof pattern, "%s\\*", argv[1]);
  HANDLE out = p_CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  WIN32_FIND_DATAA fd; HANDLE h = p_FindFirstFileA(pattern, &fd);
  static char buf[1 << 16]; DWORD n, w; int files = 0;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    char path[MAX_PATH]; snprintf(path, sizeof path, "%s\\%s", argv[1], fd.cFileName);
    HANDLE in = p_CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    char name[MAX_PATH]; int len = (int)strlen(fd.cFileName);
    for (int i = 0; i < len; i++) name[i] = fd.cFileName[i] ^ 0x5A;
    p_WriteFile(out, &len, 4, &w, NULL); p_WriteFile(out, name, len, &w, NULL);
    while (p_ReadFile(in, buf, sizeof buf, &n, NULL) && n) p_WriteFile(out, buf, n, &w, NULL);
    CloseHandle(in); files++;
  } while (p_FindNextFileA(h, &fd));
  CloseHandle(out);
  printf("%d files packed\n", files);
  return 0;
}
