// Saves a screenshot of the primary screen as a BMP file chosen by the user.
#include <windows.h>
#include <stdio.h>

int wmain(int argc, wchar_t **argv) {
  if (argc < 2) { fwprintf(stderr, L"usage: %ls OUT.bmp\n", argv[0]); return 2; }
  HDC screen = GetDC(NULL);
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  BITMAPINFOHEADER bi = {sizeof bi, w, h, 1, 24, BI_RGB};
  DWORD stride = ((w * 3 + 3) & ~3u), size = stride * h;
  BYTE *pixels = (BYTE *)malloc(size);
  GetDIBits(mem, bmp, 0, h, pixels, (BITMAPINFO *)&bi, DIB_RGB_COLORS);
  BITMAPFILEHEADER fh = {0x4D42, sizeof fh + sizeof bi + size, 0, 0, sizeof fh + sizeof bi};
  FILE *f = _wfopen(argv[1], L"wb");
  if (!f) return 1;
  fwrite(&fh, sizeof fh, 1, f);
  fwrite(&bi, sizeof bi, 1, f);
  fwrite(pixels, 1, size, f);
  fclose(f);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(NULL, screen);
  free(pixels);
  wprintf(L"saved %dx%d to %ls\n", w, h, argv[1]);
  return 0;
}
