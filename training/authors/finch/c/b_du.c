/* dux: disk usage. With no argument, shows every drive's size and free
 * space; with a folder, the sizes of its subfolders, largest first.
 *
 *   dux [FOLDER] */
#include "fin.h"

#define APIS(X)                                                                         \
  X(kernel32, DWORD, GetLogicalDriveStringsA, (DWORD, LPSTR))                           \
  X(kernel32, UINT, GetDriveTypeA, (LPCSTR))                                            \
  X(kernel32, BOOL, GetDiskFreeSpaceExA, (LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER)) \
  X(kernel32, BOOL, GetVolumeInformationA, (LPCSTR, LPSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPSTR, DWORD)) \
  X(kernel32, HANDLE, FindFirstFileA, (LPCSTR, LPWIN32_FIND_DATAA))                     \
  X(kernel32, BOOL, FindNextFileA, (HANDLE, LPWIN32_FIND_DATAA))
FIN_TABLE(APIS)

struct entry {
  char name[MAX_PATH];
  unsigned long long bytes;
};

static unsigned long long tree_size(const char *dir) {
  char pat[MAX_PATH], sub[MAX_PATH];
  WIN32_FIND_DATAA fd;
  unsigned long long total = 0;
  snprintf(pat, sizeof pat, "%s\\*", dir);
  HANDLE h = A.FindFirstFileA(pat, &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    if (!strcmp(fd.cFileName, ".") || !strcmp(fd.cFileName, "..")) continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue; /* do not follow junctions */
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      snprintf(sub, sizeof sub, "%s\\%s", dir, fd.cFileName);
      total += tree_size(sub);
    } else {
      total += ((unsigned long long)fd.nFileSizeHigh << 32) | fd.nFileSizeLow;
    }
  } while (A.FindNextFileA(h, &fd));
  FindClose(h);
  return total;
}

static int by_size(const void *a, const void *b) {
  unsigned long long x = ((const struct entry *)a)->bytes, y = ((const struct entry *)b)->bytes;
  return x < y ? 1 : x > y ? -1 : 0;
}

static void human(unsigned long long n, char *out) {
  const char *u = "BKMGT";
  double v = (double)n;
  while (v >= 1024 && u[1]) v /= 1024, u++;
  sprintf(out, "%.1f%c", v, *u);
}

int fin_main(int argc, char **argv) {
  char a[32], b[32];
  if (!api_load()) return 1;
  if (argc < 2) {
    char drives[256], label[64];
    ULARGE_INTEGER avail, total, free_;
    A.GetLogicalDriveStringsA(sizeof drives, drives);
    for (char *d = drives; *d; d += strlen(d) + 1) {
      if (A.GetDriveTypeA(d) != DRIVE_FIXED || !A.GetDiskFreeSpaceExA(d, &avail, &total, &free_)) continue;
      label[0] = 0;
      A.GetVolumeInformationA(d, label, sizeof label, NULL, NULL, NULL, NULL, 0);
      human(total.QuadPart, a);
      human(free_.QuadPart, b);
      printf("%s  %8s  %8s free  %s\n", d, a, b, label);
    }
    return 0;
  }
  static struct entry list[1024];
  int n = 0;
  char pat[MAX_PATH], sub[MAX_PATH];
  WIN32_FIND_DATAA fd;
  snprintf(pat, sizeof pat, "%s\\*", argv[1]);
  HANDLE h = A.FindFirstFileA(pat, &fd);
  if (h == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "dux: cannot read %s\n", argv[1]);
    return 1;
  }
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || fd.cFileName[0] == '.' || n == 1024) continue;
    snprintf(sub, sizeof sub, "%s\\%s", argv[1], fd.cFileName);
    snprintf(list[n].name, MAX_PATH, "%s", fd.cFileName);
    list[n++].bytes = tree_size(sub);
  } while (A.FindNextFileA(h, &fd));
  FindClose(h);
  qsort(list, n, sizeof *list, by_size);
  for (int i = 0; i < n; i++) {
    human(list[i].bytes, a);
    printf("%8s  %s\n", a, list[i].name);
  }
  return 0;
}
