#include "platform/system_libraries.h"

namespace zuvo::platform {

// The Linux side reads procfs and uses system calls directly.
std::vector<LibraryFailure> LoadSystemLibraries() {
  return {};
}

}  // namespace zuvo::platform
