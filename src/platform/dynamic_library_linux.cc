/*
 * Wraps dlopen, dlsym and dlclose. A DynamicLibrary owns its handle and closes it on destruction,
 * so addresses from Symbol must not be used after that.
 */
#include <dlfcn.h>
#include <unistd.h>

#include "platform/dynamic_library.h"

namespace zuvo::platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string* error) {
  // RTLD_NOW binds every undefined function here, so a missing one fails Open and not a later
  // call.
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
  void* handle =
      access(local.c_str(), F_OK) == 0 ? dlopen(local.c_str(), RTLD_LAZY | RTLD_LOCAL) : nullptr;
  // Also reached when the local copy exists but fails to load; a name without a slash makes dlopen
  // search the system's folders.
  if (!handle) handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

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
