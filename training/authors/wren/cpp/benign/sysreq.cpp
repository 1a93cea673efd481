// The installer's system check: memory, processors, disk space and virtualisation.
#include "../wren.h"
#include <intrin.h>
#include <cstdio>

int main() {
  MEMORYSTATUSEX ms{sizeof ms};
  GlobalMemoryStatusEx(&ms);
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  ULARGE_INTEGER free{};
  GetDiskFreeSpaceExW(L"C:\\", &free, nullptr, nullptr);
  int regs[4];
  __cpuid(regs, 1);
  bool vm = regs[2] & (1u << 31);
  std::printf("memory %llu MiB (needs 4096)\n", ms.ullTotalPhys >> 20);
  std::printf("processors %lu (needs 2)\n", si.dwNumberOfProcessors);
  std::printf("free disk %llu MiB (needs 2048)\n", free.QuadPart >> 20);
  std::printf("virtual machine: %s (graphics acceleration may be slower)\n", vm ? "yes" : "no");
  return ms.ullTotalPhys >= (4ull << 30) && si.dwNumberOfProcessors >= 2 ? 0 : 1;
}
