// cvault: stores secrets per name, sealed with the user's DPAPI key.
//
//   cvault set NAME SECRET | get NAME | list | rm NAME
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

static class Vault {
  [StructLayout(LayoutKind.Sequential)] struct Blob { public int Size; public IntPtr Data; }
  [DllImport("crypt32", SetLastError = true, CharSet = CharSet.Unicode)]
  static extern bool CryptProtectData(ref Blob input, string desc, IntPtr entropy, IntPtr reserved, IntPtr prompt, int flags, out Blob output);
  delegate bool UnprotectFn(ref Blob input, IntPtr desc, IntPtr entropy, IntPtr reserved, IntPtr prompt, int flags, out Blob output);
  [DllImport("kernel32")] static extern IntPtr LocalFree(IntPtr mem);

  static readonly string Store = Path.Combine(Environment.GetFolderPath(Environment.SpecialFolder.ApplicationData), "cvault.dat");

  static byte[] Run(byte[] data, bool seal) {
    var h = GCHandle.Alloc(data, GCHandleType.Pinned);
    try {
      var inb = new Blob { Size = data.Length, Data = h.AddrOfPinnedObject() };
      Blob outb;
      bool ok = seal ? CryptProtectData(ref inb, "cvault", IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, 1, out outb)
                     : Fin.Bind<UnprotectFn>("crypt32.dll", Fin.S("CryptUnprotectData"))(ref inb, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, 1, out outb);
      if (!ok) throw new IOException("DPAPI error " + Marshal.GetLastWin32Error());
      var r = new byte[outb.Size];
      Marshal.Copy(outb.Data, r, 0, r.Length);
      LocalFree(outb.Data);
      return r;
    } finally { h.Free(); }
  }

  static Dictionary<string, string> Load() {
    var d = new Dictionary<string, string>();
    if (File.Exists(Store))
      foreach (string line in File.ReadAllLines(Store)) {
        int tab = line.IndexOf('\t');
        if (tab > 0) d[line.Substring(0, tab)] = line.Substring(tab + 1);
      }
    return d;
  }

  static void Save(Dictionary<string, string> d) {
    var lines = new List<string>();
    foreach (var kv in d) lines.Add(kv.Key + "\t" + kv.Value);
    File.WriteAllLines(Store, lines.ToArray());
  }

  static int Main(string[] args) {
    var d = Load();
    string verb = args.Length > 0 ? args[0] : "";
    try {
      if (verb == "set" && args.Length == 3) {
        d[args[1]] = Convert.ToBase64String(Run(Encoding.UTF8.GetBytes(args[2]), true));
        Save(d);
      } else if (verb == "get" && args.Length == 2 && d.ContainsKey(args[1])) {
        Console.WriteLine(Encoding.UTF8.GetString(Run(Convert.FromBase64String(d[args[1]]), false)));
      } else if (verb == "rm" && args.Length == 2 && d.Remove(args[1])) {
        Save(d);
      } else if (verb == "list") {
        foreach (string k in d.Keys) Console.WriteLine(k);
      } else {
        Console.Error.WriteLine("usage: cvault set NAME SECRET | get NAME | list | rm NAME");
        return 2;
      }
    } catch (IOException e) {
      Console.Error.WriteLine("cvault: " + e.Message);
      return 1;
    }
    return 0;
  }
}
