// Turns "start with Windows" on or off for this application, from its settings page.
using System;
using Microsoft.Win32;

static class AutoStart {
  const string Run = @"Software\Microsoft\Windows\CurrentVersion\Run";
  static void Main(string[] args) {
    using (var k = Registry.CurrentUser.OpenSubKey(Run, true)) {
      if (args.Length > 0 && args[0] == "on")
        k.SetValue("PhotoTool", "\"" + System.Reflection.Assembly.GetExecutingAssembly().Location + "\" --tray");
      else if (args.Length > 0 && args[0] == "off")
        k.DeleteValue("PhotoTool", false);
      Console.WriteLine("start with Windows: {0}", k.GetValue("PhotoTool") != null ? "on" : "off");
    }
  }
}
