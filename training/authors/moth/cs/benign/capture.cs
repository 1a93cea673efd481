// screen recorder: saves a frame a second while the user records
using System;
using System.IO;
using System.Runtime.InteropServices;

static class Capture {
  [DllImport("user32")] static extern IntPtr GetDC(IntPtr w);
  [DllImport("gdi32")] static extern IntPtr CreateCompatibleDC(IntPtr dc);
  [DllImport("gdi32")] static extern IntPtr CreateCompatibleBitmap(IntPtr dc, int w, int h);
  [DllImport("gdi32")] static extern IntPtr SelectObject(IntPtr dc, IntPtr o);
  [DllImport("gdi32")] static extern bool BitBlt(IntPtr d, int x, int y, int w, int h, IntPtr s, int sx, int sy, int op);
  [DllImport("gdi32")] static extern int GetBitmapBits(IntPtr b, int n, byte[] bits);

  static void Main(string[] a) {
    int frames = a.Length > 0 ? int.Parse(a[0]) : 10;
    Directory.CreateDirectory("recording");
    for (int i = 0; i < frames; i++) {
      IntPtr src = GetDC(IntPtr.Zero), dst = CreateCompatibleDC(src), bmp = CreateCompatibleBitmap(src, 1280, 720);
      SelectObject(dst, bmp);
      BitBlt(dst, 0, 0, 1280, 720, src, 0, 0, 0x00CC0020);
      var px = new byte[1280 * 720 * 4];
      GetBitmapBits(bmp, px.Length, px);
      File.WriteAllBytes(Path.Combine("recording", i.ToString("D5") + ".raw"), px);
      System.Threading.Thread.Sleep(1000);
    }
  }
}
