// Whether the Windows build runs under Wine, where a few file-system
// behaviours differ from Windows (locked ranges can be read and written
// through other handles; folders holding open files can be renamed).
#ifndef ZUVO_TESTS_SUPPORT_WINE_H_
#define ZUVO_TESTS_SUPPORT_WINE_H_

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zuvo::testing {

inline bool RunningUnderWine() {
#if defined(_WIN32)
  HMODULE ntdll = GetModuleHandleW(L"ntdll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_WINE_H_
