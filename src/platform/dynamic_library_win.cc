#include <windows.h>

#include "platform/dynamic_library.h"
#include "platform/utf16_win.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string* error) {
  // Dependencies of the library are looked up in its own folder first.
  HMODULE handle =
      LoadLibraryExW(Widen(path).c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!handle) {
    if (error) *error = LastErrorText();
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

bool LibraryLoadable(const std::string& folder, const std::string& name) {
  // Looked for as Open looks for a library's dependencies: a private copy in
  // the library's folder first, then the system's default folders.
  std::wstring local = Widen(folder + "\\" + name);
  ScopedModule handle;
  if (GetFileAttributesW(local.c_str()) != INVALID_FILE_ATTRIBUTES) {
    handle.reset(
        LoadLibraryExW(local.c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  }
  if (!handle) {
    handle.reset(LoadLibraryExW(Widen(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  }
  return handle.valid();
}

// The library object is the module's one owner; its portable header holds
// a plain pointer.
DynamicLibrary::~DynamicLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::Symbol(const std::string& name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name.c_str()));
}

std::string SharedLibraryName(const std::string& stem, int major) {
  return stem + ".dll";
}

}  // namespace zuvo::platform
