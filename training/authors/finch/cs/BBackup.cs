// cbak: backs a folder up into a zip-like archive encrypted with AES-256
// under a key derived from a passphrase (PBKDF2), and restores it.
//
//   cbak backup FOLDER ARCHIVE PASSPHRASE
//   cbak restore ARCHIVE FOLDER PASSPHRASE
using System;
using System.IO;
using System.Security.Cryptography;
using System.Text;

static class Backup {
  static Aes Make(string pass, byte[] salt) {
    var kdf = new Rfc2898DeriveBytes(pass, salt, 100000);
    Aes aes = Aes.Create();
    aes.Key = kdf.GetBytes(32);
    aes.IV = kdf.GetBytes(16);
    return aes;
  }

  static int DoBackup(string dir, string archive, string pass) {
    var salt = new byte[16];
    using (var rng = RandomNumberGenerator.Create()) rng.GetBytes(salt);
    int n = 0;
    using (var fs = new FileStream(archive, FileMode.CreateNew)) {
      fs.Write(Encoding.ASCII.GetBytes("CBAK"), 0, 4);
      fs.Write(salt, 0, salt.Length);
      using (Aes aes = Make(pass, salt))
      using (var cs = new CryptoStream(fs, aes.CreateEncryptor(), CryptoStreamMode.Write))
      using (var w = new BinaryWriter(cs)) {
        foreach (string f in Directory.GetFiles(dir, "*", SearchOption.AllDirectories)) {
          byte[] data = File.ReadAllBytes(f);
          w.Write(f.Substring(dir.Length).TrimStart('\\', '/'));
          w.Write(data.Length);
          w.Write(data);
          n++;
        }
        w.Write("");
      }
    }
    Console.WriteLine("{0} files backed up to {1}", n, archive);
    return 0;
  }

  static int DoRestore(string archive, string dir, string pass) {
    using (var fs = File.OpenRead(archive)) {
      var magic = new byte[4];
      var salt = new byte[16];
      if (fs.Read(magic, 0, 4) != 4 || Encoding.ASCII.GetString(magic) != "CBAK" || fs.Read(salt, 0, 16) != 16) {
        Console.Error.WriteLine("cbak: not a backup archive");
        return 1;
      }
      using (Aes aes = Make(pass, salt))
      using (var cs = new CryptoStream(fs, aes.CreateDecryptor(), CryptoStreamMode.Read))
      using (var r = new BinaryReader(cs)) {
        for (string name = r.ReadString(); name.Length > 0; name = r.ReadString()) {
          if (name.Contains("..")) throw new InvalidDataException(name);
          string to = Path.Combine(dir, name);
          Directory.CreateDirectory(Path.GetDirectoryName(to));
          File.WriteAllBytes(to, r.ReadBytes(r.ReadInt32()));
        }
      }
    }
    return 0;
  }

  static int Main(string[] args) {
    if (args.Length != 4 || (args[0] != "backup" && args[0] != "restore")) {
      Console.Error.WriteLine("usage: cbak backup FOLDER ARCHIVE PASS | cbak restore ARCHIVE FOLDER PASS");
      return 2;
    }
    try {
      return args[0] == "backup" ? DoBackup(args[1], args[2], args[3]) : DoRestore(args[1], args[2], args[3]);
    } catch (Exception e) when (e is IOException || e is CryptographicException || e is UnauthorizedAccessException) {
      Console.Error.WriteLine("cbak: " + e.Message);
      return 1;
    }
  }
}
