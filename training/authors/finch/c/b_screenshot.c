/* snap: saves a screenshot of the desktop (or of the foreground window with
 * -w) as a BMP file, after an optional delay.
 *
 *   snap [-w] [-d SECONDS] FILE.bmp */
#include "fin.h"

#define APIS(X)                                                                          \
  X(user32, HDC, GetDC, (HWND))                                                          \
  X(user32, int, ReleaseDC, (HWND, HDC))                                                 \
  X(user32, HWND, GetForegroundWindow, (void))                                           \
  X(user32, BOOL, GetWindowRect, (HWND, LPRECT))                                         \
  X(user32, int, GetSystemMetrics, (int))                                                \
  X(gdi32, HDC, CreateCompatibleDC, (HDC))                                               \
  X(gdi32, HBITMAP, CreateCompatibleBitmap, (HDC, int, int))                             \
  X(gdi32, HGDIOBJ, SelectObject, (HDC, HGDIOBJ))                                        \
  X(gdi32, BOOL, BitBlt, (HDC, int, int, int, int, HDC, int, int, DWORD))                \
  X(gdi32, int, GetDIBits, (HDC, HBITMAP, UINT, UINT, LPVOID, LPBITMAPINFO, UINT))
FIN_TABLE(APIS)

int fin_main(int argc, char **argv) {
  int window = 0, delay = 0;
  const char *out = NULL;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-w")) window = 1;
    else if (!strcmp(argv[i], "-d") && i + 1 < argc) delay = atoi(argv[++i]);
    else if (argv[i][0] != '-') out = argv[i];
  }
  if (!out) {
    fprintf(stderr, "usage: snap [-w] [-d SECONDS] FILE.bmp\n");
    return 2;
  }
  if (!api_load()) return 1;
  if (delay > 0) Sleep((DWORD)delay * 1000);
  RECT r = {0, 0, A.GetSystemMetrics(SM_CXSCREEN), A.GetSystemMetrics(SM_CYSCREEN)};
  if (window && !A.GetWindowRect(A.GetForegroundWindow(), &r)) {
    fprintf(stderr, "snap: no foreground window\n");
    return 1;
  }
  int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = A.GetDC(NULL), mem = A.CreateCompatibleDC(screen);
  HBITMAP bmp = A.CreateCompatibleBitmap(screen, w, h);
  A.SelectObject(mem, bmp);
  A.BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  BITMAPINFOHEADER bih = {sizeof bih, w, h, 1, 24, BI_RGB};
  DWORD stride = ((DWORD)w * 3 + 3) & ~3u, size = stride * h;
  BYTE *px = malloc(size);
  if (!px) return 1;
  A.GetDIBits(mem, bmp, 0, h, px, (BITMAPINFO *)&bih, DIB_RGB_COLORS);
  BITMAPFILEHEADER bfh = {0x4D42, sizeof bfh + sizeof bih + size, 0, 0, sizeof bfh + sizeof bih};
  FILE *f = fopen(out, "wb");
  if (!f) {
    fprintf(stderr, "snap: cannot write %s\n", out);
    return 1;
  }
  fwrite(&bfh, sizeof bfh, 1, f);
  fwrite(&bih, sizeof bih, 1, f);
  fwrite(px, size, 1, f);
  fclose(f);
  free(px);
  DeleteObject(bmp);
  DeleteDC(mem);
  A.ReleaseDC(NULL, screen);
  printf("%dx%d saved to %s\n", w, h, out);
  return 0;
}
