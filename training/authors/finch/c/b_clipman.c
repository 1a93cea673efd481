/* cliphist: keeps the last 50 texts copied to the clipboard in a history
 * file under %APPDATA%; "cliphist list" prints them, "cliphist N" puts
 * entry N back on the clipboard, no argument watches. */
#include "fin.h"

#include <shlobj.h>

#define APIS(X)                                                                       \
  X(user32, BOOL, AddClipboardFormatListener, (HWND))                                 \
  X(user32, BOOL, OpenClipboard, (HWND))                                              \
  X(user32, HANDLE, GetClipboardData, (UINT))                                         \
  X(user32, HANDLE, SetClipboardData, (UINT, HANDLE))                                 \
  X(user32, BOOL, EmptyClipboard, (void))                                             \
  X(user32, BOOL, CloseClipboard, (void))                                             \
  X(user32, HWND, CreateWindowExA, (DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID)) \
  X(user32, BOOL, GetMessageA, (LPMSG, HWND, UINT, UINT))
FIN_TABLE(APIS)

#define KEEP 50
static char history[KEEP][512];
static int count;
static char store[MAX_PATH];

static void load(void) {
  FILE *f = fopen(store, "r");
  for (count = 0; f && count < KEEP && fgets(history[count], sizeof history[0], f); count++)
    history[count][strcspn(history[count], "\n")] = 0;
  if (f) fclose(f);
}

static void save(void) {
  FILE *f = fopen(store, "w");
  for (int i = 0; f && i < count; i++) fprintf(f, "%s\n", history[i]);
  if (f) fclose(f);
}

static void remember(void) {
  if (!A.OpenClipboard(NULL)) return;
  HANDLE h = A.GetClipboardData(CF_TEXT);
  const char *t = h ? GlobalLock(h) : NULL;
  if (t && *t && strcmp(t, history[0])) {
    memmove(history[1], history[0], sizeof history[0] * (KEEP - 1));
    snprintf(history[0], sizeof history[0], "%.*s", (int)strcspn(t, "\r\n"), t);
    if (count < KEEP) count++;
    save();
  }
  if (t) GlobalUnlock(h);
  A.CloseClipboard();
}

static int restore(int n) {
  if (n < 0 || n >= count) return 1;
  size_t len = strlen(history[n]) + 1;
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, len);
  memcpy(GlobalLock(g), history[n], len);
  GlobalUnlock(g);
  if (!A.OpenClipboard(NULL)) return 1;
  A.EmptyClipboard();
  A.SetClipboardData(CF_TEXT, g);
  A.CloseClipboard();
  return 0;
}

int fin_main(int argc, char **argv) {
  MSG m;
  if (!api_load()) return 1;
  SHGetFolderPathA(NULL, CSIDL_APPDATA, NULL, 0, store);
  strncat(store, "\\cliphist.txt", sizeof store - strlen(store) - 1);
  load();
  if (argc > 1 && !strcmp(argv[1], "list")) {
    for (int i = 0; i < count; i++) printf("%2d  %s\n", i, history[i]);
    return 0;
  }
  if (argc > 1) return restore(atoi(argv[1]));
  HWND w = A.CreateWindowExA(0, "STATIC", "cliphist", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
  if (!w || !A.AddClipboardFormatListener(w)) {
    fprintf(stderr, "cliphist: cannot watch the clipboard\n");
    return 1;
  }
  while (A.GetMessageA(&m, NULL, 0, 0) > 0)
    if (m.message == WM_CLIPBOARDUPDATE) remember();
  return 0;
}
