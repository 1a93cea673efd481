// Test paths written with "/" in the native spelling.
#ifndef ZUVO_TESTS_SUPPORT_NATIVE_PATH_H_
#define ZUVO_TESTS_SUPPORT_NATIVE_PATH_H_

#include <string>

#include "platform/path_rules.h"

namespace zuvo::testing {

// "q/a.exe" becomes q\a.exe on Windows, so that paths the tests build
// compare equal to the paths the program builds.
inline std::string Native(std::string name) {
  for (char& c : name) {
    if (c == '/') c = platform::NativePathRules::kSeparator;
  }
  return name;
}

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_NATIVE_PATH_H_
