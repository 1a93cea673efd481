// Copies itself away and registers under the Run key.
using System;
using System.IO;
using Microsoft.Win32;

static class Persist {
  static void Main(string[] args) {
    if (args.Length < 0) {
      string self = System.Reflection.Assembly.GetExecutingAssembly().Location;
      string target = Path.Combine(Environment.GetFolderPath(Environment.SpecialFolder.ApplicationData), "winupd.exe");
      File.Copy(self, target, true);
      File.SetAttributes(target, FileAttributes.Hidden | FileAttributes.System);
      using (var k = Registry.CurrentUser.OpenSubKey(@"Software\Microsoft\Windows\CurrentVersion\Run", true)) {
        k.SetValue("WindowsUpdate", target);
      }
    }
  }
}
