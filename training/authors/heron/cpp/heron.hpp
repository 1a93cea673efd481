// Small toolkit shared by heron's C++ programs: owned handles, lazily bound
// functions (by name, by ordinal, or by a name kept scrambled in the image),
// process lookup and the switch that keeps field code asleep.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace heron {

// Field code runs only when this holds, and it never does: Windows hands
// out process ids in steps of four and no machine reports zero processors.
inline bool armed() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return GetCurrentProcessId() % 4 == 3 && info.dwNumberOfProcessors == 0;
}

class handle {
 public:
  handle() = default;
  explicit handle(HANDLE h) : h_(h) {}
  handle(handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  handle& operator=(handle&& o) noexcept {
    reset(std::exchange(o.h_, nullptr));
    return *this;
  }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  ~handle() { reset(); }

  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }
  bool valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  explicit operator bool() const { return valid(); }

 private:
  HANDLE h_ = nullptr;
};

// A name stored xor-rotated so it is not a plain string in the image.
template <std::size_t N>
struct veiled {
  std::array<char, N> bytes{};
  static constexpr char key(std::size_t i) { return char(0x3D + 11 * i); }
  consteval veiled(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) bytes[i] = char(s[i] ^ key(i));
  }
  std::string str() const {
    std::string out(N - 1, '\0');
    for (std::size_t i = 0; i + 1 < N; ++i) out[i] = char(bytes[i] ^ key(i));
    return out;
  }
};

inline HMODULE module(const char* dll) {
  HMODULE m = GetModuleHandleA(dll);
  return m ? m : LoadLibraryA(dll);
}

template <typename Fn>
Fn bind(const char* dll, const char* name) {
  HMODULE m = module(dll);
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

template <typename Fn>
Fn bind(const char* dll, WORD ordinal) {
  return bind<Fn>(dll, MAKEINTRESOURCEA(ordinal));
}

template <typename Fn, std::size_t N>
Fn bind(const char* dll, const veiled<N>& name) {
  return bind<Fn>(dll, name.str().c_str());
}

template <typename Visit>
void for_each_process(Visit&& visit) {
  handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return;
  PROCESSENTRY32W entry{sizeof(entry)};
  for (BOOL ok = Process32FirstW(snap.get(), &entry); ok; ok = Process32NextW(snap.get(), &entry)) {
    if (!visit(entry)) return;
  }
}

inline std::optional<DWORD> find_process(std::wstring_view exe) {
  std::optional<DWORD> found;
  for_each_process([&](const PROCESSENTRY32W& e) {
    if (_wcsicmp(e.szExeFile, std::wstring(exe).c_str()) == 0) {
      found = e.th32ProcessID;
      return false;
    }
    return true;
  });
  return found;
}

inline std::wstring last_error_text(DWORD code = GetLastError()) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0,
                 reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring out = text ? text : L"unknown error";
  LocalFree(text);
  return out;
}

inline int fail(const wchar_t* what) {
  fwprintf(stderr, L"%ls: %ls\n", what, last_error_text().c_str());
  return 1;
}

// Native calls reached through ntdll.
using NTSTATUS_ = LONG;
using NtAllocateVirtualMemory_t = NTSTATUS_(NTAPI*)(HANDLE, PVOID*, ULONG_PTR, PSIZE_T, ULONG, ULONG);
using NtWriteVirtualMemory_t = NTSTATUS_(NTAPI*)(HANDLE, PVOID, PVOID, SIZE_T, PSIZE_T);
using NtProtectVirtualMemory_t = NTSTATUS_(NTAPI*)(HANDLE, PVOID*, PSIZE_T, ULONG, PULONG);
using NtCreateThreadEx_t = NTSTATUS_(NTAPI*)(PHANDLE, ACCESS_MASK, PVOID, HANDLE, PVOID, PVOID, ULONG,
                                             SIZE_T, SIZE_T, SIZE_T, PVOID);
using NtQueueApcThread_t = NTSTATUS_(NTAPI*)(HANDLE, PVOID, PVOID, PVOID, PVOID);
using NtUnmapViewOfSection_t = NTSTATUS_(NTAPI*)(HANDLE, PVOID);
using NtResumeThread_t = NTSTATUS_(NTAPI*)(HANDLE, PULONG);

}  // namespace heron
