/* loads the plug-ins in its folder and calls their registration export */
#include "moth.h"
#include <stdio.h>

DECL(FindFirstFileA); DECL(FindNextFileA); DECL(LoadLibraryExA); DECL(GetProcAddress); DECL(FreeLibrary);

int moth_main(int argc, char **argv) {
  (void)argc; (void)argv;
  BIND(kernel32.dll, FindFirstFileA); BIND(kernel32.dll, FindNextFileA);
  BIND(kernel32.dll, LoadLibraryExA); BIND(kernel32.dll, GetProcAddress); BIND(kernel32.dll, FreeLibrary);
  WIN32_FIND_DATAA fd;
  HANDLE h = p_FindFirstFileA("plugins\\*.dll", &fd);
  if (h == INVALID_HANDLE_VALUE) { puts("no plug-ins"); return 0; }
  do {
    char path[MAX_PATH]; snprintf(path, sizeof path, "plugins\\%s", fd.cFileName);
    HMODULE m = p_LoadLibraryExA(path, NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!m) continue;
    int (*reg)(int) = (int (*)(int))p_GetProcAddress(m, "PluginRegister");
    printf("%s: %s\n", fd.cFileName, reg && reg(1) == 0 ? "loaded" : "refused");
    if (!reg) p_FreeLibrary(m);
  } while (p_FindNextFileA(h, &fd));
  return 0;
}
