// Removes this application's temporary files older than a week.
#include "../wren.h"
#include <cstdio>

int main() {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::wstring dir = std::wstring(tmp) + L"PhotoLibrary";
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*.tmp").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) { std::puts("nothing to clean"); return 0; }
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER n{{now.dwLowDateTime, now.dwHighDateTime}};
  int removed = 0;
  do {
    ULARGE_INTEGER t{{fd.ftLastWriteTime.dwLowDateTime, fd.ftLastWriteTime.dwHighDateTime}};
    if (n.QuadPart - t.QuadPart > 7ull * 24 * 3600 * 10000000ull && DeleteFileW((dir + L"\\" + fd.cFileName).c_str())) removed++;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::printf("%d temporary files removed\n", removed);
  return 0;
}
