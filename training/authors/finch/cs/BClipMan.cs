// cclip: prints the clipboard's text history kept by polling the clipboard
// sequence number, and can put an entry back.
//
//   cclip watch | cclip list | cclip put N
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;

static class ClipMan {
  delegate uint SeqFn();
  [DllImport("user32")] static extern bool OpenClipboard(IntPtr owner);
  [DllImport("user32")] static extern IntPtr GetClipboardData(uint format);
  [DllImport("user32")] static extern IntPtr SetClipboardData(uint format, IntPtr mem);
  [DllImport("user32")] static extern bool EmptyClipboard();
  [DllImport("user32")] static extern bool CloseClipboard();
  [DllImport("kernel32")] static extern IntPtr GlobalLock(IntPtr mem);
  [DllImport("kernel32")] static extern bool GlobalUnlock(IntPtr mem);

  static readonly string Store = Path.Combine(Environment.GetFolderPath(Environment.SpecialFolder.ApplicationData), "cclip.txt");

  static string Read() {
    if (!OpenClipboard(IntPtr.Zero)) return null;
    try {
      IntPtr h = GetClipboardData(13);
      if (h == IntPtr.Zero) return null;
      string s = Marshal.PtrToStringUni(GlobalLock(h));
      GlobalUnlock(h);
      return s;
    } finally { CloseClipboard(); }
  }

  static int Main(string[] args) {
    var history = new List<string>(File.Exists(Store) ? File.ReadAllLines(Store) : new string[0]);
    string verb = args.Length > 0 ? args[0] : "list";
    if (verb == "list") {
      for (int i = 0; i < history.Count; i++) Console.WriteLine("{0,3}  {1}", i, history[i]);
      return 0;
    }
    if (verb == "put" && args.Length == 2) {
      int n;
      if (!int.TryParse(args[1], out n) || n < 0 || n >= history.Count || !OpenClipboard(IntPtr.Zero)) return 1;
      EmptyClipboard();
      SetClipboardData(13, Marshal.StringToHGlobalUni(history[n]));
      CloseClipboard();
      return 0;
    }
    if (verb != "watch") {
      Console.Error.WriteLine("usage: cclip watch | list | put N");
      return 2;
    }
    var seq = Fin.Bind<SeqFn>(Fin.S("user32.dll"), Fin.S("GetClipboardSequenceNumber"));
    for (uint seen = 0;; Thread.Sleep(500)) {
      if (seq() == seen) continue;
      seen = seq();
      string t = Read();
      if (string.IsNullOrEmpty(t) || (history.Count > 0 && history[0] == t)) continue;
      history.Insert(0, t.Replace("\r", "").Replace("\n", " "));
      if (history.Count > 100) history.RemoveAt(100);
      File.WriteAllLines(Store, history);
    }
  }
}
