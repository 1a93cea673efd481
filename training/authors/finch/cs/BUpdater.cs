// cupd: checks the update feed and installs the newer version.
//
//   cupd [--check] [--feed URL]
using System;
using System.Diagnostics;
using System.IO;
using System.Net;

static class Updater {
  static int Main(string[] args) {
    string feed = "https://updates.example.com/photo-tool/latest.txt";
    bool checkOnly = false;
    for (int i = 0; i < args.Length; i++) {
      if (args[i] == "--check") checkOnly = true;
      else if (args[i] == "--feed" && i + 1 < args.Length) feed = args[++i];
      else { Console.Error.WriteLine("usage: cupd [--check] [--feed URL]"); return 2; }
    }
    Version current = typeof(Updater).Assembly.GetName().Version;
    try {
      using (var wc = new WebClient()) {
        string[] parts = wc.DownloadString(feed).Trim().Split(' ');
        var latest = new Version(parts[0]);
        if (latest <= current) { Console.WriteLine("up to date ({0})", current); return 0; }
        Console.WriteLine("version {0} available", latest);
        if (checkOnly) return 0;
        string setup = Path.Combine(Path.GetTempPath(), "photo-tool-setup-" + latest + ".exe");
        wc.DownloadFile(parts[1], setup);
        if (new FileInfo(setup).Length < 4096) throw new WebException("truncated download");
        Process.Start(new ProcessStartInfo(setup, "/passive") { UseShellExecute = true });
        Console.WriteLine("installer started");
      }
    } catch (Exception e) when (e is WebException || e is FormatException || e is IndexOutOfRangeException) {
      Console.Error.WriteLine("cupd: " + e.Message);
      return 1;
    }
    return 0;
  }
}
