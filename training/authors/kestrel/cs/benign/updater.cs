// Downloads the newest installer of the product and starts it when the user agrees.
using System;
using System.Diagnostics;
using System.IO;
using System.Net;

static class Updater {
  static int Main(string[] args) {
    var web = new WebClient();
    web.Headers.Add("User-Agent", "PhotoTool-Updater/3.2");
    string latest = web.DownloadString("https://updates.example.test/phototool/latest.txt").Trim();
    if (string.CompareOrdinal(latest, "3.2") <= 0) { Console.WriteLine("up to date"); return 0; }
    Console.Write("Version {0} is available. Install? [y/N] ", latest);
    if (Console.ReadLine() != "y") return 0;
    string setup = Path.Combine(Path.GetTempPath(), "phototool-setup.exe");
    web.DownloadFile("https://updates.example.test/phototool/setup.exe", setup);
    Process.Start(setup);
    return 0;
  }
}
