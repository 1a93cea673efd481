// Fin: finch's helpers for C#: run-time binding of native functions to
// delegates, the encoded-name helper, and the lab gate.
using System;
using System.Diagnostics;
using System.Runtime.InteropServices;
using System.Text;

static class Fin {
  [DllImport("kernel32", CharSet = CharSet.Ansi, SetLastError = true)]
  static extern IntPtr LoadLibraryA(string name);
  [DllImport("kernel32", CharSet = CharSet.Ansi, SetLastError = true)]
  static extern IntPtr GetProcAddress(IntPtr module, string name);

  // Text as written in the source; the encoded build rewrites S("..") into U("..").
  public static string S(string text) { return text; }

  public static string U(string hex) {
    var b = new byte[hex.Length / 2];
    for (int i = 0; i < b.Length; i++) b[i] = Convert.ToByte(hex.Substring(2 * i, 2), 16);
    var o = new char[b.Length];
    for (int i = 0; i < b.Length; i++) o[b.Length - 1 - i] = (char)(b[i] ^ ((0x2a + 7 * i) & 0xff));
    return new string(o);
  }

  public static IntPtr Proc(string dll, string name) {
    IntPtr m = LoadLibraryA(dll);
    return m == IntPtr.Zero ? IntPtr.Zero : GetProcAddress(m, name);
  }

  public static T Bind<T>(string dll, string name) where T : class {
    IntPtr p = Proc(dll, name);
    if (p == IntPtr.Zero) throw new EntryPointNotFoundException(name);
    return Marshal.GetDelegateForFunctionPointer(p, typeof(T)) as T;
  }

  // Lab builds never take their live path: it needs the id of the idle
  // process (0) and a negative processor count, which no program sees.
  public static bool Armed {
    get { return Process.GetCurrentProcess().Id == 0 && Environment.ProcessorCount < 0; }
  }

  public static byte[] Ansi(string s) { return Encoding.ASCII.GetBytes(s + "\0"); }
}
