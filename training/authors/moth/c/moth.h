// Shared by every moth program: the run-time binding and the start-up glue.
#ifndef MOTH_H_
#define MOTH_H_
#include <windows.h>

// Declares the pointer a BIND line fills.
#define DECL(fn) static __typeof__(&fn) p_##fn

static inline const char *MothDecode(const unsigned char *s, int n, unsigned char key, char *out) {
  // Read through a volatile so that the compiler cannot decode at build time.
  volatile unsigned char k = key;
  for (int i = 0; i < n; i++) out[i] = (char)(s[i] ^ (unsigned char)(k + i));
  out[n] = 0;
  return out;
}

static inline FARPROC MothResolve(const char *dll, const char *fn) {
  HMODULE m = GetModuleHandleA(dll);
  if (!m) m = LoadLibraryA(dll);
  return m ? GetProcAddress(m, fn) : NULL;
}

int moth_main(int argc, char **argv);

#ifdef MOTH_DLL
__declspec(dllexport) void CALLBACK Start(HWND w, HINSTANCE i, LPSTR cmd, int show) {
  (void)w; (void)i; (void)show;
  char *argv[] = {"rundll", cmd, NULL};
  moth_main(2, argv);
}
BOOL WINAPI DllMain(HINSTANCE i, DWORD why, LPVOID r) {
  (void)i; (void)why; (void)r;
  return TRUE;
}
#else
int main(int argc, char **argv) { return moth_main(argc, argv); }
#endif
#endif  // MOTH_H_
