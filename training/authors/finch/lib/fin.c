#include "fin.h"

#include <stdarg.h>

const char *fin_str(const char *s, char *buf, size_t cap) {
#if defined(FIN_PLAIN) || defined(FIN_IMPORT)
  (void)buf;
  (void)cap;
  return s;
#else
  /* Length byte, then the text reversed, each byte xored with 0x5c and
   * moved up by 3*i+1. */
  const unsigned char *e = (const unsigned char *)s;
  size_t n = e[0];
  if (n + 1 > cap) return "";
  for (size_t i = 0; i < n; i++)
    buf[n - 1 - i] = (char)(((unsigned)(e[1 + i] - 3 * i - 1) & 0xffu) ^ 0x5cu);
  buf[n] = 0;
  return buf;
#endif
}

const wchar_t *fin_wstr(const char *s, wchar_t *buf, size_t cap) {
  char tmp[FIN_BUF];
  const char *p = fin_str(s, tmp, sizeof tmp);
  if (!MultiByteToWideChar(CP_UTF8, 0, p, -1, buf, (int)cap)) buf[0] = 0;
  return buf;
}

FARPROC fin_proc(const char *dll, const char *name) {
  char d[64], n[128];
  const char *dp = fin_str(dll, d, sizeof d);
  const char *np = fin_str(name, n, sizeof n);
  HMODULE m = GetModuleHandleA(dp);
  if (!m) m = LoadLibraryA(dp);
  return m ? GetProcAddress(m, np) : NULL;
}

int fin_bind(void **slot, const char *dll, const char *name) {
  FARPROC p = fin_proc(dll, name);
  *slot = (void *)p;
  return p != NULL;
}

/* Lab builds never take their live path: it needs the process id of the
 * idle process (0), which no program ever has, and a missing own image. */
int fin_armed(void) {
  volatile DWORD pid = GetCurrentProcessId();
  return pid == 0 && GetModuleHandleA(NULL) == NULL;
}

void fin_log(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
}

#ifdef FIN_DLL
/* rundll32-style entry: "rundll32 x.dll,Start args". */
__declspec(dllexport) void CALLBACK Start(HWND w, HINSTANCE i, LPSTR cmd, int show) {
  char *argv[16];
  int argc = 0;
  (void)w;
  (void)i;
  (void)show;
  argv[argc++] = "finch";
  for (char *t = strtok(cmd, " "); t && argc < 15; t = strtok(NULL, " ")) argv[argc++] = t;
  argv[argc] = NULL;
  fin_main(argc, argv);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD why, LPVOID reserved) {
  (void)reserved;
  if (why == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(self);
  return TRUE;
}
#else
int main(int argc, char **argv) { return fin_main(argc, argv); }
#endif
