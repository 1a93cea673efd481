// Mirrors one folder into another: copies newer files, moves replaced ones aside.
#include <windows.h>
#include <stdio.h>

static int g_copied;

static void Sync(const WCHAR *a, const WCHAR *b) {
  WCHAR pattern[MAX_PATH];
  wsprintfW(pattern, L"%s\\*", a);
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern, &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  CreateDirectoryW(b, NULL);
  do {
    if (fd.cFileName[0] == L'.') continue;
    WCHAR from[MAX_PATH], to[MAX_PATH], old[MAX_PATH];
    wsprintfW(from, L"%s\\%s", a, fd.cFileName);
    wsprintfW(to, L"%s\\%s", b, fd.cFileName);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) { Sync(from, to); continue; }
    WIN32_FILE_ATTRIBUTE_DATA have;
    if (GetFileAttributesExW(to, GetFileExInfoStandard, &have) &&
        CompareFileTime(&have.ftLastWriteTime, &fd.ftLastWriteTime) >= 0)
      continue;
    wsprintfW(old, L"%s.old", to);
    MoveFileExW(to, old, MOVEFILE_REPLACE_EXISTING);
    if (CopyFileW(from, to, FALSE)) g_copied++;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

int wmain(int argc, wchar_t **argv) {
  if (argc < 3) { fwprintf(stderr, L"usage: %ls FROM TO\n", argv[0]); return 2; }
  Sync(argv[1], argv[2]);
  wprintf(L"%d files copied\n", g_copied);
  return 0;
}
