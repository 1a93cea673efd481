// What the Windows files of the platform layer share: the UTF-16 helpers and
// handles with one owner, closed when the owner goes (in the style of
// LLVM's ScopedHandle). Only _win files include this, after <windows.h>
// (and <winsock2.h> or <winhttp.h> where those are used).
#ifndef ZUVO_PLATFORM_WINDOWS_SUPPORT_WIN_H_
#define ZUVO_PLATFORM_WINDOWS_SUPPORT_WIN_H_

#include <windows.h>

#include <utility>

#include "platform/utf16_win.h"

namespace zuvo::platform {

// An object of the kind `Traits` describes: its type, the value that means
// "none", and how it closes. The last error survives a close, so an owner
// may go out of scope between a failed call and its LastErrorText().
template <typename Traits>
class ScopedObject {
 public:
  using Type = typename Traits::Type;

  ScopedObject() = default;
  explicit ScopedObject(Type value) : value_(value) {}
  ScopedObject(ScopedObject&& other) noexcept : value_(other.release()) {}
  ScopedObject& operator=(ScopedObject&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedObject(const ScopedObject&) = delete;
  ScopedObject& operator=(const ScopedObject&) = delete;
  ~ScopedObject() { reset(); }

  Type get() const { return value_; }
  bool valid() const { return Traits::IsValid(value_); }
  explicit operator bool() const { return valid(); }
  // For calls that fill in a handle: closes what was held first.
  Type* receive() {
    reset();
    return &value_;
  }
  Type release() { return std::exchange(value_, Traits::None()); }
  void reset(Type value = Traits::None()) {
    if (valid() && value_ != value) {
      DWORD saved = ::GetLastError();
      Traits::Close(value_);
      ::SetLastError(saved);
    }
    value_ = value;
  }

 private:
  Type value_ = Traits::None();
};

// Null and INVALID_HANDLE_VALUE both mean "no handle": system calls answer
// with one or the other.
struct KernelHandleTraits {
  using Type = HANDLE;
  static HANDLE None() { return nullptr; }
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::CloseHandle(h); }
};
using ScopedHandle = ScopedObject<KernelHandleTraits>;

// A FindFirstFileW search.
struct FindHandleTraits {
  using Type = HANDLE;
  static HANDLE None() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::FindClose(h); }
};
using ScopedFindHandle = ScopedObject<FindHandleTraits>;

struct RegistryKeyTraits {
  using Type = HKEY;
  static HKEY None() { return nullptr; }
  static bool IsValid(HKEY key) { return key != nullptr; }
  static void Close(HKEY key) { ::RegCloseKey(key); }
};
using ScopedRegistryKey = ScopedObject<RegistryKeyTraits>;

struct ModuleTraits {
  using Type = HMODULE;
  static HMODULE None() { return nullptr; }
  static bool IsValid(HMODULE module) { return module != nullptr; }
  static void Close(HMODULE module) { ::FreeLibrary(module); }
};
using ScopedModule = ScopedObject<ModuleTraits>;

// Memory the system allocated for the caller (CommandLineToArgvW,
// FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER).
template <typename T>
struct LocalMemoryTraits {
  using Type = T*;
  static T* None() { return nullptr; }
  static bool IsValid(T* memory) { return memory != nullptr; }
  static void Close(T* memory) { ::LocalFree(memory); }
};
template <typename T>
using ScopedLocalMemory = ScopedObject<LocalMemoryTraits<T>>;

#if defined(_WINSOCK2API_)
struct SocketTraits {
  using Type = SOCKET;
  static SOCKET None() { return INVALID_SOCKET; }
  static bool IsValid(SOCKET s) { return s != INVALID_SOCKET; }
  static void Close(SOCKET s) { ::closesocket(s); }
};
using ScopedSocket = ScopedObject<SocketTraits>;
#endif

#if defined(__WINE_WINHTTP_H)
struct InternetHandleTraits {
  using Type = HINTERNET;
  static HINTERNET None() { return nullptr; }
  static bool IsValid(HINTERNET h) { return h != nullptr; }
  static void Close(HINTERNET h) { ::WinHttpCloseHandle(h); }
};
using ScopedInternetHandle = ScopedObject<InternetHandleTraits>;
#endif

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_WINDOWS_SUPPORT_WIN_H_
