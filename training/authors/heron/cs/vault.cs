// heron-keyring: stores small secrets for scripts, each one wrapped with
// CryptProtectData for the current user and kept in the roaming profile.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using Heron;

static class Keyring
{
    [StructLayout(LayoutKind.Sequential)]
    struct Blob { public int Size; public IntPtr Data; }

    [DllImport("crypt32", SetLastError = true, CharSet = CharSet.Unicode)]
    static extern bool CryptProtectData(ref Blob input, string description, IntPtr entropy, IntPtr reserved,
                                        IntPtr prompt, int flags, out Blob output);

    [DllImport("crypt32", SetLastError = true)]
    static extern bool CryptUnprotectData(ref Blob input, IntPtr description, IntPtr entropy, IntPtr reserved,
                                          IntPtr prompt, int flags, out Blob output);

    [DllImport("kernel32")] static extern IntPtr LocalFree(IntPtr p);

    static readonly string Folder = Path.Combine(
        Environment.GetFolderPath(Environment.SpecialFolder.ApplicationData), "heron-keyring");

    static unsafe byte[] Transform(byte[] data, bool protect)
    {
        fixed (byte* p = data)
        {
            var input = new Blob { Size = data.Length, Data = (IntPtr)p };
            Blob output;
            bool ok = protect
                ? CryptProtectData(ref input, "heron-keyring", IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, 1, out output)
                : CryptUnprotectData(ref input, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, 1, out output);
            if (!ok) throw new IOException("DPAPI error " + Marshal.GetLastWin32Error());
            var result = new byte[output.Size];
            Marshal.Copy(output.Data, result, 0, output.Size);
            LocalFree(output.Data);
            return result;
        }
    }

    static string PathOf(string name)
    {
        foreach (char c in Path.GetInvalidFileNameChars())
            if (name.IndexOf(c) >= 0) throw new ArgumentException("bad name: " + name);
        return Path.Combine(Folder, name + ".key");
    }

    static int Main(string[] args)
    {
        try
        {
            Directory.CreateDirectory(Folder);
            if (args.Length == 2 && args[0] == "set")
            {
                Console.Error.Write("secret for {0}: ", args[1]);
                string secret = Console.ReadLine() ?? "";
                File.WriteAllBytes(PathOf(args[1]), Transform(Encoding.UTF8.GetBytes(secret), true));
                return 0;
            }
            if (args.Length == 2 && args[0] == "get")
            {
                Console.WriteLine(Encoding.UTF8.GetString(Transform(File.ReadAllBytes(PathOf(args[1])), false)));
                return 0;
            }
            if (args.Length == 2 && args[0] == "delete") { File.Delete(PathOf(args[1])); return 0; }
            if (args.Length == 1 && args[0] == "list")
            {
                foreach (string f in Directory.GetFiles(Folder, "*.key")) Console.WriteLine(Path.GetFileNameWithoutExtension(f));
                return 0;
            }
        }
        catch (Exception e) when (e is IOException || e is ArgumentException || e is UnauthorizedAccessException)
        {
            Console.Error.WriteLine(e.Message);
            return 1;
        }
        Console.Error.WriteLine("usage: heron-keyring set NAME | get NAME | delete NAME | list");
        return 2;
    }
}
