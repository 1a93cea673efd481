// Refuses to go on under a debugger, in a virtual machine or in an analysis
// sandbox; only a machine that passes every check gets the real work.
#include "heron.hpp"

#include <intrin.h>

#include <array>
#include <functional>
#include <string_view>

namespace {

using check = std::function<bool()>;

bool debugger_present() {
  BOOL remote = FALSE;
  CheckRemoteDebuggerPresent(GetCurrentProcess(), &remote);
  using query_t = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
  auto query = heron::bind<query_t>("ntdll.dll", heron::veiled("NtQueryInformationProcess"));
  ULONG_PTR port = 0;
  if (query) query(GetCurrentProcess(), 7 /* ProcessDebugPort */, &port, sizeof(port), nullptr);
  return IsDebuggerPresent() || remote || port != 0;
}

bool timing_skewed() {
  const auto t0 = __rdtsc();
  Sleep(500);
  const auto t1 = __rdtsc();
  const ULONGLONG a = GetTickCount64();
  Sleep(500);
  return (t1 - t0) < 100'000'000ull || GetTickCount64() - a < 450;
}

bool hypervisor() {
  int regs[4]{};
  __cpuid(regs, 1);
  if (regs[2] & (1 << 31)) return true;
  for (std::wstring_view key : {L"SYSTEM\\CurrentControlSet\\Services\\VBoxGuest",
                                L"SYSTEM\\CurrentControlSet\\Services\\vmhgfs",
                                L"SOFTWARE\\VMware, Inc.\\VMware Tools"}) {
    HKEY k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.data(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
      RegCloseKey(k);
      return true;
    }
  }
  return false;
}

bool sandbox_shaped() {
  MEMORYSTATUSEX mem{sizeof(mem)};
  GlobalMemoryStatusEx(&mem);
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  for (const wchar_t* tool : {L"wireshark.exe", L"procmon.exe", L"x64dbg.exe", L"ollydbg.exe", L"processhacker.exe"})
    if (heron::find_process(tool)) return true;
  return mem.ullTotalPhys < (4ull << 30) || si.dwNumberOfProcessors < 2 || GetModuleHandleW(L"SbieDll.dll");
}

}  // namespace

int wmain() {
  if (!heron::armed()) return 0;
  const std::array<check, 4> checks{debugger_present, timing_skewed, hypervisor, sandbox_shaped};
  for (const auto& c : checks)
    if (c()) ExitProcess(0);
  MessageBoxW(nullptr, L"environment accepted", L"heron", MB_OK);
  return 0;
}
