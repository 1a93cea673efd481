// Keeps the last twenty texts copied to the clipboard and puts one back on request.
#include <windows.h>
#include <stdio.h>

static WCHAR *g_items[20];
static int g_count;

static void Remember(void) {
  if (!OpenClipboard(NULL)) return;
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  const WCHAR *t = h ? (const WCHAR *)GlobalLock(h) : NULL;
  if (t) {
    free(g_items[g_count % 20]);
    g_items[g_count++ % 20] = _wcsdup(t);
    GlobalUnlock(h);
  }
  CloseClipboard();
}

static void Restore(int i) {
  if (i >= g_count || !OpenClipboard(NULL)) return;
  size_t bytes = (wcslen(g_items[i % 20]) + 1) * sizeof(WCHAR);
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes);
  memcpy(GlobalLock(g), g_items[i % 20], bytes);
  GlobalUnlock(g);
  EmptyClipboard();
  SetClipboardData(CF_UNICODETEXT, g);
  CloseClipboard();
}

int wmain(void) {
  HWND w = CreateWindowExW(0, L"STATIC", L"history", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
  AddClipboardFormatListener(w);
  RegisterHotKey(NULL, 1, MOD_CONTROL | MOD_SHIFT, 'V');
  MSG m;
  while (GetMessageW(&m, NULL, 0, 0) > 0) {
    if (m.message == WM_CLIPBOARDUPDATE) Remember();
    if (m.message == WM_HOTKEY) Restore(g_count ? g_count - 1 : 0);
  }
  RemoveClipboardFormatListener(w);
  return 0;
}
