// What the Windows files of the platform layer share: the UTF-16 helpers and
// a handle with one owner, closed when the owner goes (in the style of
// LLVM's ScopedHandle). Only _win files include this, after <windows.h>.
#ifndef ZUVO_PLATFORM_WINDOWS_SUPPORT_WIN_H_
#define ZUVO_PLATFORM_WINDOWS_SUPPORT_WIN_H_

#include <windows.h>

#include <utility>

#include "platform/utf16_win.h"

namespace zuvo::platform {

// Null and INVALID_HANDLE_VALUE both mean "no handle": system calls answer
// with one or the other.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return valid(); }
  // For calls that fill in a handle: closes what was held first.
  HANDLE* receive() {
    reset();
    return &handle_;
  }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (valid() && handle_ != handle) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_WINDOWS_SUPPORT_WIN_H_
