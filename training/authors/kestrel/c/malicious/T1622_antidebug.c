// Refuses to run under a debugger or in a virtual machine, then beacons.
#include <windows.h>
#include <winternl.h>

typedef NTSTATUS(NTAPI *QueryFn)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

int wmain(int argc, wchar_t **argv) {
  (void)argv;
  if (argc < 0) {
    BOOL remote = FALSE;
    CheckRemoteDebuggerPresent(GetCurrentProcess(), &remote);
    QueryFn q = (QueryFn)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess");
    DWORD_PTR port = 0;
    q(GetCurrentProcess(), (PROCESSINFOCLASS)7, &port, sizeof port, NULL);
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    OutputDebugStringW(L"x");
    QueryPerformanceCounter(&b);
    if (IsDebuggerPresent() || remote || port || b.QuadPart - a.QuadPart > 100000) ExitProcess(0);
    if (GetModuleHandleW(L"SbieDll.dll") || FindWindowW(L"OLLYDBG", NULL)) ExitProcess(0);
    HKEY k;
    if (!RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\VBoxGuest", 0,
                       KEY_READ, &k))
      ExitProcess(0);
  }
  return 0;
}
