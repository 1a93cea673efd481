// Maps a shared section into another process and starts a thread on it, through ntdll.
#include "../wren.h"
#include <winternl.h>

using NtCreateSection_t = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, PVOID, PLARGE_INTEGER, ULONG, ULONG, HANDLE);
using NtMapViewOfSection_t = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID*, ULONG_PTR, SIZE_T, PLARGE_INTEGER, PSIZE_T, DWORD, ULONG, ULONG);
using RtlCreateUserThread_t = NTSTATUS(NTAPI*)(HANDLE, PVOID, BOOLEAN, ULONG, PULONG, PULONG, PVOID, PVOID, PHANDLE, PVOID);

static void Run() {
  HMODULE nt = GetModuleHandleW(L"ntdll.dll");
  auto create = reinterpret_cast<NtCreateSection_t>(GetProcAddress(nt, "NtCreateSection"));
  auto map = reinterpret_cast<NtMapViewOfSection_t>(GetProcAddress(nt, "NtMapViewOfSection"));
  auto thread = reinterpret_cast<RtlCreateUserThread_t>(GetProcAddress(nt, "RtlCreateUserThread"));
  HANDLE section = nullptr;
  LARGE_INTEGER size{};
  size.QuadPart = 4096;
  create(&section, SECTION_ALL_ACCESS, nullptr, &size, PAGE_EXECUTE_READWRITE, SEC_COMMIT, nullptr);
  PVOID local = nullptr, remote = nullptr;
  SIZE_T view = 0;
  map(section, GetCurrentProcess(), &local, 0, 0, nullptr, &view, 2, 0, PAGE_READWRITE);
  wren::Handle target(OpenProcess(PROCESS_ALL_ACCESS, FALSE, 4242));
  map(section, target.get(), &remote, 0, 0, nullptr, &view, 2, 0, PAGE_EXECUTE_READ);
  memset(local, 0xC3, 16);
  HANDLE t = nullptr;
  thread(target.get(), nullptr, FALSE, 0, nullptr, nullptr, remote, nullptr, &t, nullptr);
}

int main() {
  if (wren::Armed()) Run();
  return 0;
}
