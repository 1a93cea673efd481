// A shared library opened at run time (dlopen / LoadLibrary), so an optional
// runtime can be dropped in beside the executable without relinking.
#ifndef ZUVO_PLATFORM_DYNAMIC_LIBRARY_H_
#define ZUVO_PLATFORM_DYNAMIC_LIBRARY_H_

#include <memory>
#include <string>

namespace zuvo::platform {

class DynamicLibrary {
 public:
  // Opens the library file at `path`; nothing (and the loader's reason in
  // `error`) when it cannot be loaded.
  static std::unique_ptr<DynamicLibrary> Open(const std::string& path,
                                              std::string* error = nullptr);

  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of an exported symbol, or null.
  void* Symbol(const std::string& name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// Whether the system's loader can load the library file `name` for a library
// opened with Open from `folder`: from that folder, or from where the system
// keeps its libraries. The library is loaded to find out, then let go.
bool LibraryLoadable(const std::string& folder, const std::string& name);

// The file name this system gives a library called `stem` with the major
// version `major` ("libstem.so.1" on Linux, "stem.dll" on Windows).
std::string SharedLibraryName(const std::string& stem, int major);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_DYNAMIC_LIBRARY_H_
