/*
 * Wraps the dlopen family: a handle from Open is owned by one object, which serves Symbol lookups
 * until its destructor closes it. LibraryLoadable works apart from that, closing its trial handle
 * on return.
 */
#include <dlfcn.h>
#include <unistd.h>

#include "platform/dynamic_library.h"
#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) {
      const char* why = dlerror();
      *error = why ? why : "dlopen failed";
    }
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

bool LibraryLoadable(const std::string& folder, const std::string& name) {
  std::string local = folder + "/" + name;
  ScopedLibrary handle(
      access(local.c_str(), F_OK) == 0 ? dlopen(local.c_str(), RTLD_LAZY | RTLD_LOCAL) : nullptr);
  // Also reached when the folder's copy exists but fails to load. A name without a slash makes
  // dlopen search the system's library paths.
  if (!handle) handle.reset(dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL));
  return static_cast<bool>(handle);
}

// The library object is the handle's one owner; its portable header holds
// a plain pointer.
DynamicLibrary::~DynamicLibrary() {
  if (handle_) dlclose(handle_);
}

void* DynamicLibrary::Symbol(const std::string& name) const {
  return dlsym(handle_, name.c_str());
}

std::string SharedLibraryName(const std::string& stem, int major) {
  return "lib" + stem + ".so." + std::to_string(major);
}

}  // namespace zuvo::platform
