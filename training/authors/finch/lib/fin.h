/* fin: finch's small Win32 kit.
 *
 * Every program keeps the functions it needs in one table of pointers,
 * declared with an X-list:
 *
 *   #define APIS(X) X(kernel32, HANDLE, OpenProcess, (DWORD, BOOL, DWORD))
 *   FIN_TABLE(APIS)
 *
 * How the table is filled is a build choice: FIN_IMPORT takes the linker's
 * imports, FIN_PLAIN looks every name up at run time, and the default looks
 * them up by names stored in fin's own encoding (fin_strings.h, written by
 * mkstrings.py at build time). FIN_T(id, "text") is a string kept the same
 * way. Threading: none; tables are filled once at start. */
#ifndef FIN_H
#define FIN_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(FIN_PLAIN) || defined(FIN_IMPORT)
#define FIN_S(id) #id
#define FIN_T(id, lit) lit
#else
#include "fin_strings.h"
#define FIN_S(id) ((const char *)fin_s_##id)
#define FIN_T(id, lit) ((const char *)fin_t_##id)
#endif

/* Plain text of a FIN_S/FIN_T string; decoded into buf when needed. */
const char *fin_str(const char *s, char *buf, size_t cap);
/* Wide copy of a FIN_S/FIN_T string, for the W functions. */
const wchar_t *fin_wstr(const char *s, wchar_t *buf, size_t cap);
FARPROC fin_proc(const char *dll, const char *name);
int fin_bind(void **slot, const char *dll, const char *name);
/* Whether the lab build's live path may run; see fin.c. */
int fin_armed(void);
void fin_log(const char *fmt, ...);
/* Each program's own entry; fin.c supplies main() or the DLL export. */
int fin_main(int argc, char **argv);

#define FIN_SLOT(dll, ret, name, args) ret(WINAPI *name) args;
#ifdef FIN_IMPORT
#define FIN_BIND(dll, ret, name, args) A.name = name;
#else
#define FIN_BIND(dll, ret, name, args) \
  ok &= fin_bind((void **)&A.name, FIN_S(dll), FIN_S(name));
#endif
#define FIN_TABLE(LIST)                \
  static struct {                      \
    LIST(FIN_SLOT)                     \
  } A;                                 \
  static int api_load(void) {          \
    int ok = 1;                        \
    LIST(FIN_BIND)                     \
    return ok;                         \
  }

#define FIN_BUF 512

#endif
