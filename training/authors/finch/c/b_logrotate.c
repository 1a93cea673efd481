/* logrot: rotates an application's log files: NAME.log becomes NAME.1.log
 * and so on up to KEEP, and logs in the folder older than DAYS days are
 * deleted.
 *
 *   logrot FOLDER [--keep N] [--days D] [--dry-run] */
#include "fin.h"

#define APIS(X)                                                                 \
  X(kernel32, HANDLE, FindFirstFileA, (LPCSTR, LPWIN32_FIND_DATAA))             \
  X(kernel32, BOOL, FindNextFileA, (HANDLE, LPWIN32_FIND_DATAA))                \
  X(kernel32, BOOL, FindClose, (HANDLE))                                        \
  X(kernel32, BOOL, MoveFileExA, (LPCSTR, LPCSTR, DWORD))                       \
  X(kernel32, BOOL, DeleteFileA, (LPCSTR))                                      \
  X(kernel32, void, GetSystemTimeAsFileTime, (LPFILETIME))
FIN_TABLE(APIS)

static int dry;

static void act(const char *what, const char *a, const char *b) {
  printf("%s %s%s%s\n", what, a, b ? " -> " : "", b ? b : "");
  if (dry) return;
  if (b ? !A.MoveFileExA(a, b, MOVEFILE_REPLACE_EXISTING) : !A.DeleteFileA(a))
    fprintf(stderr, "logrot: %s failed (%lu)\n", a, GetLastError());
}

int fin_main(int argc, char **argv) {
  int keep = 5, days = 30;
  const char *dir = NULL;
  char pat[MAX_PATH], from[MAX_PATH], to[MAX_PATH];
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--keep") && i + 1 < argc) keep = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--days") && i + 1 < argc) days = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--dry-run")) dry = 1;
    else dir = argv[i];
  }
  if (!dir || keep < 1 || days < 1) {
    fprintf(stderr, "usage: logrot FOLDER [--keep N] [--days D] [--dry-run]\n");
    return 2;
  }
  if (!api_load()) return 1;
  FILETIME now;
  A.GetSystemTimeAsFileTime(&now);
  ULONGLONG cutoff = (((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime) - (ULONGLONG)days * 864000000000ULL;
  WIN32_FIND_DATAA fd;
  snprintf(pat, sizeof pat, "%s\\*.log", dir);
  HANDLE h = A.FindFirstFileA(pat, &fd);
  if (h == INVALID_HANDLE_VALUE) {
    printf("no logs in %s\n", dir);
    return 0;
  }
  do {
    ULONGLONG t = ((ULONGLONG)fd.ftLastWriteTime.dwHighDateTime << 32) | fd.ftLastWriteTime.dwLowDateTime;
    char *dot = strchr(fd.cFileName, '.');
    snprintf(from, sizeof from, "%s\\%s", dir, fd.cFileName);
    if (t < cutoff) {
      act("delete", from, NULL);
    } else if (dot && !strcmp(dot, ".log")) { /* a live log: shift its generations */
      *dot = 0;
      for (int g = keep - 1; g >= 1; g--) {
        snprintf(from, sizeof from, "%s\\%s.%d.log", dir, fd.cFileName, g);
        snprintf(to, sizeof to, "%s\\%s.%d.log", dir, fd.cFileName, g + 1);
        if (GetFileAttributesA(from) != INVALID_FILE_ATTRIBUTES) act("rotate", from, to);
      }
      snprintf(from, sizeof from, "%s\\%s.log", dir, fd.cFileName);
      snprintf(to, sizeof to, "%s\\%s.1.log", dir, fd.cFileName);
      act("rotate", from, to);
    }
  } while (A.FindNextFileA(h, &fd));
  A.FindClose(h);
  return 0;
}
