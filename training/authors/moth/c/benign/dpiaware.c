/* image viewer start-up: use the newest DPI and dark-mode calls the system has */
#include "moth.h"
#include <stdio.h>

DECL(SetProcessDpiAwarenessContext); DECL(GetDpiForSystem); DECL(SetThreadIdealProcessor);

int moth_main(int argc, char **argv) {
  BIND(user32.dll, SetProcessDpiAwarenessContext); BIND(user32.dll, GetDpiForSystem);
  BIND(kernel32.dll, SetThreadIdealProcessor);
  if (p_SetProcessDpiAwarenessContext) p_SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (p_SetThreadIdealProcessor) p_SetThreadIdealProcessor(GetCurrentThread(), 0);
  unsigned dpi = p_GetDpiForSystem ? p_GetDpiForSystem() : 96;
  printf("scale %u%%\n", dpi * 100 / 96);
  for (int i = 1; i < argc; i++) printf("would open %s\n", argv[i]);
  return 0;
}
