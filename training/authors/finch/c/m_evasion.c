/* Refuses to go on under a debugger, in a virtual machine or in a sandbox
 * that skips sleeps; each check votes and two votes end the program. */
#include "fin.h"

#include <iphlpapi.h>
#include <tlhelp32.h>

typedef LONG(NTAPI *query_fn)(HANDLE, ULONG, PVOID, ULONG, PULONG);

#define APIS(X)                                                                          \
  X(kernel32, BOOL, IsDebuggerPresent, (void))                                           \
  X(kernel32, BOOL, CheckRemoteDebuggerPresent, (HANDLE, PBOOL))                         \
  X(kernel32, ULONGLONG, GetTickCount64, (void))                                         \
  X(kernel32, void, OutputDebugStringA, (LPCSTR))                                        \
  X(kernel32, HANDLE, CreateToolhelp32Snapshot, (DWORD, DWORD))                          \
  X(kernel32, BOOL, Process32First, (HANDLE, LPPROCESSENTRY32))                          \
  X(kernel32, BOOL, Process32Next, (HANDLE, LPPROCESSENTRY32))                           \
  X(kernel32, BOOL, GlobalMemoryStatusEx, (LPMEMORYSTATUSEX))                            \
  X(advapi32, LONG, RegOpenKeyExA, (HKEY, LPCSTR, DWORD, REGSAM, PHKEY))                 \
  X(iphlpapi, ULONG, GetAdaptersInfo, (PIP_ADAPTER_INFO, PULONG))
FIN_TABLE(APIS)

static int debugged(void) {
  BOOL remote = FALSE;
  ULONG_PTR port = 0;
  query_fn q = (query_fn)(void *)fin_proc(FIN_S(ntdll), FIN_S(NtQueryInformationProcess));
  A.CheckRemoteDebuggerPresent(GetCurrentProcess(), &remote);
  if (q) q(GetCurrentProcess(), 7 /* ProcessDebugPort */, &port, sizeof port, NULL);
  return A.IsDebuggerPresent() || remote || port != 0;
}

static int virtual_machine(void) {
  static const char *const tools[] = {"vboxservice.exe", "vmtoolsd.exe", "vmwaretray.exe", "qemu-ga.exe",
                                      "prl_tools.exe", "xenservice.exe"};
  static const BYTE macs[][3] = {{0x08, 0x00, 0x27}, {0x00, 0x0C, 0x29}, {0x00, 0x50, 0x56}, {0x52, 0x54, 0x00}};
  char key[64];
  HKEY k;
  int votes = 0;
  PROCESSENTRY32 pe = {.dwSize = sizeof pe};
  HANDLE s = A.CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  for (BOOL ok = A.Process32First(s, &pe); ok; ok = A.Process32Next(s, &pe))
    for (size_t i = 0; i < sizeof tools / sizeof *tools; i++) votes += !_stricmp(pe.szExeFile, tools[i]);
  CloseHandle(s);
  if (!A.RegOpenKeyExA(HKEY_LOCAL_MACHINE, fin_str(FIN_T(vbox, "SOFTWARE\\Oracle\\VirtualBox Guest Additions"), key, sizeof key),
                       0, KEY_READ, &k)) {
    votes++;
    RegCloseKey(k);
  }
  IP_ADAPTER_INFO info[16];
  ULONG len = sizeof info;
  if (A.GetAdaptersInfo(info, &len) == NO_ERROR)
    for (IP_ADAPTER_INFO *a = info; a; a = a->Next)
      for (size_t i = 0; i < sizeof macs / sizeof *macs; i++) votes += !memcmp(a->Address, macs[i], 3);
  MEMORYSTATUSEX mem = {.dwLength = sizeof mem};
  A.GlobalMemoryStatusEx(&mem);
  if (mem.ullTotalPhys < (2ull << 30)) votes++;
  return votes;
}

static int sleep_skipped(void) {
  ULONGLONG t0 = A.GetTickCount64();
  Sleep(1500);
  return A.GetTickCount64() - t0 < 1400;
}

int fin_main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  if (!api_load()) return 2;
  if (!fin_armed()) return 0;
  int votes = debugged() * 2 + virtual_machine() + sleep_skipped();
  if (votes >= 2) {
    A.OutputDebugStringA("%s%s%s%s");
    ExitProcess(0);
  }
  puts("environment ok");
  return 0;
}
