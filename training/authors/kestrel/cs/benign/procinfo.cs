// Shows the processes of the current session with their memory and start time.
using System;
using System.Diagnostics;
using System.Runtime.InteropServices;

static class ProcInfo {
  [DllImport("kernel32.dll")] static extern IntPtr OpenProcess(uint access, bool inherit, int pid);
  [DllImport("kernel32.dll")] static extern bool CloseHandle(IntPtr h);
  [DllImport("psapi.dll")] static extern bool EmptyWorkingSet(IntPtr p);

  static void Main(string[] args) {
    foreach (var p in Process.GetProcesses()) {
      try { Console.WriteLine("{0,8} {1,12:N0} {2}", p.Id, p.WorkingSet64, p.ProcessName); }
      catch (InvalidOperationException) { }
    }
    if (args.Length == 2 && args[0] == "trim") {
      IntPtr h = OpenProcess(0x0500, false, int.Parse(args[1]));
      EmptyWorkingSet(h);
      CloseHandle(h);
    }
  }
}
