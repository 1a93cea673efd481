/* locks the workstation after the user has been idle for the configured time */
#include "moth.h"
#include <stdio.h>
#include <stdlib.h>

DECL(GetLastInputInfo); DECL(LockWorkStation); DECL(GetAsyncKeyState);

int moth_main(int argc, char **argv) {
  BIND(user32.dll, GetLastInputInfo); BIND(user32.dll, LockWorkStation); BIND(user32.dll, GetAsyncKeyState);
  DWORD limit = (argc > 1 ? (DWORD)atoi(argv[1]) : 300) * 1000;
  for (;;) {
    LASTINPUTINFO li = {sizeof li};
    p_GetLastInputInfo(&li);
    if (GetTickCount() - li.dwTime > limit) { p_LockWorkStation(); puts("locked"); }
    /* Escape pressed twice quickly ends the timer. */
    if (p_GetAsyncKeyState(VK_ESCAPE) & 1) break;
    Sleep(1000);
  }
  return 0;
}
