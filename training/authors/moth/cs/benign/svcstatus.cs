// lists services and restarts the one named on the command line
using System;
using System.Diagnostics;

static class SvcStatus {
  static int Main(string[] a) {
    var sc = new ProcessStartInfo("sc.exe", "query state= all") { UseShellExecute = false, RedirectStandardOutput = true };
    Console.Write(Process.Start(sc).StandardOutput.ReadToEnd());
    if (a.Length == 2 && a[0] == "restart") {
      Process.Start("sc.exe", "stop " + a[1]).WaitForExit();
      Process.Start("sc.exe", "start " + a[1]).WaitForExit();
    }
    return 0;
  }
}
