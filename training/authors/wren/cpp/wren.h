// Shared helpers of wren's programs: handle ownership and the arming check.
#pragma once
#include <windows.h>
#include <string>
#include <utility>

namespace wren {

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() { if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_); }
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
 private:
  HANDLE h_;
};

// True only for a command line equal to a string with an embedded NUL,
// which no process can be given: the technique code never runs.
inline bool Armed() {
  static const wchar_t kNever[] = L"arm\0now";
  std::wstring line = GetCommandLineW();
  return line == std::wstring(kNever, 7);
}

}  // namespace wren
