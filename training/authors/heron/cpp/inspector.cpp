// heron-peek: lists a process's memory regions and dumps bytes from one of
// them as hex, the way a debugger's memory view does.
#include "heron.hpp"

#include <psapi.h>

#include <vector>

namespace {

constexpr wchar_t kUsage[] =
    L"usage: heron-peek PID regions\n"
    L"       heron-peek PID read ADDRESS [LENGTH]\n";

const wchar_t* protection(DWORD p) {
  switch (p & 0xFF) {
    case PAGE_READONLY: return L"r--";
    case PAGE_READWRITE: return L"rw-";
    case PAGE_EXECUTE_READ: return L"r-x";
    case PAGE_EXECUTE_READWRITE: return L"rwx";
    case PAGE_EXECUTE: return L"--x";
    default: return L"---";
  }
}

template <typename Visit>
void regions(HANDLE process, Visit&& visit) {
  MEMORY_BASIC_INFORMATION mbi{};
  for (char* at = nullptr; VirtualQueryEx(process, at, &mbi, sizeof(mbi)) == sizeof(mbi);
       at = static_cast<char*>(mbi.BaseAddress) + mbi.RegionSize)
    if (mbi.State == MEM_COMMIT) visit(mbi);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return fputws(kUsage, stderr), 2;
  const DWORD pid = wcstoul(argv[1], nullptr, 10);
  const std::wstring verb = argv[2];
  heron::handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process) return heron::fail(L"OpenProcess");
  wchar_t image[MAX_PATH] = L"?";
  GetModuleFileNameExW(process.get(), nullptr, image, MAX_PATH);
  wprintf(L"%lu %ls\n", pid, image);
  if (verb == L"regions") {
    regions(process.get(), [&](const MEMORY_BASIC_INFORMATION& m) {
      wchar_t mapped[MAX_PATH] = L"";
      GetMappedFileNameW(process.get(), m.BaseAddress, mapped, MAX_PATH);
      wprintf(L"%p %10zu %ls %ls\n", m.BaseAddress, size_t(m.RegionSize), protection(m.Protect), mapped);
    });
    return 0;
  }
  if (verb != L"read" || argc < 4) return fputws(kUsage, stderr), 2;
  auto address = reinterpret_cast<const void*>(wcstoull(argv[3], nullptr, 16));
  const size_t length = argc > 4 ? wcstoul(argv[4], nullptr, 0) : 256;
  std::vector<unsigned char> bytes(length);
  SIZE_T got = 0;
  if (!ReadProcessMemory(process.get(), address, bytes.data(), length, &got) && got == 0)
    return heron::fail(L"ReadProcessMemory");
  for (size_t row = 0; row < got; row += 16) {
    wprintf(L"%p ", static_cast<const char*>(address) + row);
    for (size_t i = row; i < row + 16 && i < got; ++i) wprintf(L" %02x", bytes[i]);
    fputws(L"\n", stdout);
  }
  return 0;
}
