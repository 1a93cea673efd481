// csinfo: lists processes with their memory use, or one process's modules.
//
//   csinfo | csinfo PID
using System;
using System.ComponentModel;
using System.Diagnostics;
using System.Runtime.InteropServices;

static class SysInfo {
  [StructLayout(LayoutKind.Sequential)]
  struct MemoryStatus { public uint Length, Load; public ulong Total, Avail, PageTotal, PageAvail, VirtTotal, VirtAvail, Ext; }
  [DllImport("kernel32")] static extern bool GlobalMemoryStatusEx(ref MemoryStatus m);

  static int Main(string[] args) {
    if (args.Length == 1) {
      int pid;
      if (!int.TryParse(args[0], out pid)) { Console.Error.WriteLine("usage: csinfo [PID]"); return 2; }
      try {
        foreach (ProcessModule m in Process.GetProcessById(pid).Modules)
          Console.WriteLine("{0,16:x}  {1}", m.BaseAddress.ToInt64(), m.FileName);
      } catch (Exception e) when (e is ArgumentException || e is Win32Exception || e is InvalidOperationException) {
        Console.Error.WriteLine("csinfo: " + e.Message);
        return 1;
      }
      return 0;
    }
    var ms = new MemoryStatus { Length = (uint)Marshal.SizeOf(typeof(MemoryStatus)) };
    GlobalMemoryStatusEx(ref ms);
    Console.WriteLine("{0} on {1}, {2} processors, {3} MiB memory ({4}% used)", Environment.MachineName, Environment.OSVersion,
                      Environment.ProcessorCount, ms.Total >> 20, ms.Load);
    foreach (Process p in Process.GetProcesses()) {
      long ws = 0;
      try { ws = p.WorkingSet64 >> 10; } catch (InvalidOperationException) { }
      Console.WriteLine("{0,7} {1,10} KiB  {2}", p.Id, ws, p.ProcessName);
    }
    return 0;
  }
}
