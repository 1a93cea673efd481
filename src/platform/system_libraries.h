// The system libraries the program uses, loaded once at start so that a
// missing one is reported then rather than at first use.
#ifndef ZUVO_PLATFORM_SYSTEM_LIBRARIES_H_
#define ZUVO_PLATFORM_SYSTEM_LIBRARIES_H_

#include <string>
#include <vector>

namespace zuvo::platform {

struct LibraryFailure {
  std::string name;
  std::string error;
};

// Loads "user32", "kernel32", "ntdll", "Psapi", "iphlpapi", "shell32" and
// "fltlib" on Windows; Linux has nothing to load. Gives the failures.
std::vector<LibraryFailure> LoadSystemLibraries();

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_SYSTEM_LIBRARIES_H_
