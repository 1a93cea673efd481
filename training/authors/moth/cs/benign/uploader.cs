// uploads the files a user picks to the team's file share over HTTPS
using System;
using System.IO;
using System.Net;

static class Uploader {
  static int Main(string[] a) {
    if (a.Length == 0) { Console.Error.WriteLine("usage: upload FILE..."); return 2; }
    var web = new WebClient();
    web.Headers[HttpRequestHeader.Authorization] = "Bearer " + Environment.GetEnvironmentVariable("SHARE_TOKEN");
    foreach (var f in a) {
      web.UploadFile("https://files.example.test/api/upload/" + Uri.EscapeDataString(Path.GetFileName(f)), f);
      Console.WriteLine("uploaded {0}", f);
    }
    return 0;
  }
}
