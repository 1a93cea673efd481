// Backs up a folder into AES-encrypted copies protected by a password.
using System;
using System.IO;
using System.Security.Cryptography;

static class Backup {
  static int Main(string[] args) {
    if (args.Length < 3) { Console.Error.WriteLine("usage: backup SOURCE DEST PASSWORD"); return 2; }
    var kdf = new Rfc2898DeriveBytes(args[2], new byte[] { 1, 2, 3, 4, 5, 6, 7, 8 }, 10000);
    var aes = Aes.Create();
    aes.Key = kdf.GetBytes(32);
    aes.IV = kdf.GetBytes(16);
    int n = 0;
    foreach (var f in Directory.EnumerateFiles(args[0], "*", SearchOption.AllDirectories)) {
      string dest = Path.Combine(args[1], f.Substring(args[0].Length).TrimStart('\\', '/') + ".bak");
      Directory.CreateDirectory(Path.GetDirectoryName(dest));
      using (var input = File.OpenRead(f))
      using (var output = File.Create(dest))
      using (var crypt = new CryptoStream(output, aes.CreateEncryptor(), CryptoStreamMode.Write)) {
        input.CopyTo(crypt);
      }
      n++;
    }
    Console.WriteLine("{0} files backed up", n);
    return 0;
  }
}
