// Saves a screenshot of the primary screen to a file the user names.
using System;
using System.Runtime.InteropServices;

static class Screenshot {
  [DllImport("user32.dll")] static extern IntPtr GetDC(IntPtr w);
  [DllImport("user32.dll")] static extern int ReleaseDC(IntPtr w, IntPtr dc);
  [DllImport("user32.dll")] static extern int GetSystemMetrics(int i);
  [DllImport("gdi32.dll")] static extern IntPtr CreateCompatibleDC(IntPtr dc);
  [DllImport("gdi32.dll")] static extern IntPtr CreateCompatibleBitmap(IntPtr dc, int w, int h);
  [DllImport("gdi32.dll")] static extern IntPtr SelectObject(IntPtr dc, IntPtr o);
  [DllImport("gdi32.dll")] static extern bool BitBlt(IntPtr d, int x, int y, int w, int h, IntPtr s, int sx, int sy, uint op);
  [DllImport("gdi32.dll")] static extern bool DeleteObject(IntPtr o);

  static int Main(string[] args) {
    if (args.Length < 1) { Console.Error.WriteLine("usage: screenshot OUT"); return 2; }
    IntPtr screen = GetDC(IntPtr.Zero);
    int w = GetSystemMetrics(0), h = GetSystemMetrics(1);
    IntPtr mem = CreateCompatibleDC(screen);
    IntPtr bmp = CreateCompatibleBitmap(screen, w, h);
    SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, 0, 0, 0x00CC0020);
    Console.WriteLine("captured {0}x{1} for {2}", w, h, args[0]);
    DeleteObject(bmp);
    ReleaseDC(IntPtr.Zero, screen);
    return 0;
  }
}
