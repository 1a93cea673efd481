// heron-shot: saves the screen, one monitor or the active window as a BMP
// file, optionally after a delay.
#include "heron.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kUsage[] = L"usage: heron-shot [--window | --monitor N] [--delay SECONDS] OUTPUT.bmp\n";

bool save_bmp(const RECT& r, const std::wstring& path) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  const bool copied = BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  BITMAPINFOHEADER info{sizeof(info), w, -h, 1, 32, BI_RGB};
  std::vector<BYTE> pixels(size_t(w) * h * 4);
  GetDIBits(mem, bmp, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  if (!copied) return false;
  BITMAPFILEHEADER file{0x4D42, DWORD(sizeof(file) + sizeof(info) + pixels.size()), 0, 0,
                        DWORD(sizeof(file) + sizeof(info))};
  std::ofstream out(std::filesystem::path(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof(file));
  out.write(reinterpret_cast<const char*>(&info), sizeof(info));
  out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
  return bool(out);
}

struct monitor_pick {
  int wanted, seen = 0;
  RECT rect{};
};

BOOL CALLBACK on_monitor(HMONITOR, HDC, LPRECT r, LPARAM data) {
  auto* pick = reinterpret_cast<monitor_pick*>(data);
  if (pick->seen++ == pick->wanted) {
    pick->rect = *r;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetProcessDPIAware();
  enum { all, window, monitor } mode = all;
  int index = 0, delay = 0;
  std::wstring out;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--window") mode = window;
    else if (a == L"--monitor" && i + 1 < argc) mode = monitor, index = _wtoi(argv[++i]);
    else if (a == L"--delay" && i + 1 < argc) delay = _wtoi(argv[++i]);
    else if (a.starts_with(L"--")) return fputws(kUsage, stderr), a == L"--help" ? 0 : 2;
    else out = a;
  }
  if (out.empty()) return fputws(kUsage, stderr), 2;
  if (delay > 0) Sleep(DWORD(delay) * 1000);
  RECT r{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN)};
  r.right = r.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  r.bottom = r.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (mode == window && !GetWindowRect(GetForegroundWindow(), &r)) return heron::fail(L"GetWindowRect");
  if (mode == monitor) {
    monitor_pick pick{index};
    EnumDisplayMonitors(nullptr, nullptr, on_monitor, reinterpret_cast<LPARAM>(&pick));
    if (pick.seen <= index) return fwprintf(stderr, L"no monitor %d\n", index), 1;
    r = pick.rect;
  }
  if (!save_bmp(r, out)) return fwprintf(stderr, L"could not save %ls\n", out.c_str()), 1;
  wprintf(L"saved %ldx%ld to %ls\n", r.right - r.left, r.bottom - r.top, out.c_str());
  return 0;
}
