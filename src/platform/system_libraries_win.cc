#include <windows.h>

#include "platform/system_libraries.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {

std::vector<LibraryFailure> LoadSystemLibraries() {
  std::vector<LibraryFailure> failures;
  for (const char* name :
       {"user32", "kernel32", "ntdll", "Psapi", "iphlpapi", "shell32", "fltlib"}) {
    // Kept loaded for the life of the process.
    if (!LoadLibraryW(Widen(name).c_str())) failures.push_back({name, LastErrorText()});
  }
  return failures;
}

}  // namespace zuvo::platform
