// heron-pinboard: pins snippets of text and puts a pinned snippet back on
// the clipboard on request; "watch" records what gets copied.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;

static class Pinboard
{
    [DllImport("user32", SetLastError = true)] static extern bool OpenClipboard(IntPtr owner);
    [DllImport("user32")] static extern bool CloseClipboard();
    [DllImport("user32")] static extern bool EmptyClipboard();
    [DllImport("user32")] static extern IntPtr GetClipboardData(uint format);
    [DllImport("user32")] static extern IntPtr SetClipboardData(uint format, IntPtr data);
    [DllImport("user32")] static extern uint GetClipboardSequenceNumber();
    [DllImport("kernel32")] static extern IntPtr GlobalLock(IntPtr h);
    [DllImport("kernel32")] static extern bool GlobalUnlock(IntPtr h);

    const uint UnicodeText = 13;
    static readonly string Store = Path.Combine(
        Environment.GetFolderPath(Environment.SpecialFolder.ApplicationData), "heron-pinboard.txt");

    static List<string> Load()
    {
        var items = new List<string>();
        if (File.Exists(Store))
            foreach (string line in File.ReadAllLines(Store)) items.Add(line.Replace("\\n", "\n"));
        return items;
    }

    static void Save(List<string> items)
    {
        File.WriteAllLines(Store, items.ConvertAll(s => s.Replace("\n", "\\n")).ToArray());
    }

    static string Read()
    {
        if (!OpenClipboard(IntPtr.Zero)) return null;
        try
        {
            IntPtr h = GetClipboardData(UnicodeText);
            IntPtr p = GlobalLock(h);
            if (p == IntPtr.Zero) return null;
            string s = Marshal.PtrToStringUni(p);
            GlobalUnlock(h);
            return s;
        }
        finally { CloseClipboard(); }
    }

    static bool Write(string text)
    {
        if (!OpenClipboard(IntPtr.Zero)) return false;
        try
        {
            EmptyClipboard();
            IntPtr h = Marshal.StringToHGlobalUni(text);
            return SetClipboardData(UnicodeText, h) != IntPtr.Zero;
        }
        finally { CloseClipboard(); }
    }

    static int Main(string[] args)
    {
        var items = Load();
        string verb = args.Length > 0 ? args[0] : "";
        switch (verb)
        {
            case "pin":
                string text = args.Length > 1 ? string.Join(" ", args, 1, args.Length - 1) : Read();
                if (string.IsNullOrEmpty(text)) { Console.Error.WriteLine("nothing to pin"); return 1; }
                items.Add(text);
                Save(items);
                Console.WriteLine("pinned #{0}", items.Count - 1);
                return 0;
            case "list":
                for (int i = 0; i < items.Count; i++)
                    Console.WriteLine("{0,3}  {1}", i, items[i].Length > 60 ? items[i].Substring(0, 60) + "..." : items[i]);
                return 0;
            case "copy":
                int n;
                if (args.Length < 2 || !int.TryParse(args[1], out n) || n < 0 || n >= items.Count)
                { Console.Error.WriteLine("no such pin"); return 1; }
                if (!Write(items[n])) { Console.Error.WriteLine("clipboard busy"); return 1; }
                return 0;
            case "watch":
                uint seen = 0;
                Console.WriteLine("recording copied text; Ctrl+C stops");
                while (true)
                {
                    uint now = GetClipboardSequenceNumber();
                    if (now != seen)
                    {
                        seen = now;
                        string s = Read();
                        if (!string.IsNullOrWhiteSpace(s)) Console.WriteLine("{0:HH:mm:ss}  {1}", DateTime.Now, s);
                    }
                    Thread.Sleep(400);
                }
            default:
                Console.Error.WriteLine("usage: heron-pinboard pin [TEXT] | list | copy N | watch");
                return 2;
        }
    }
}
