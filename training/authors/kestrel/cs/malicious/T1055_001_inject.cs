// Writes a library path into another process and starts a thread there.
using System;
using System.Diagnostics;
using System.Runtime.InteropServices;
using System.Text;

static class Inject {
  [DllImport("kernel32.dll")] static extern IntPtr OpenProcess(uint access, bool inherit, int pid);
  [DllImport("kernel32.dll")] static extern IntPtr VirtualAllocEx(IntPtr p, IntPtr a, uint size, uint type, uint prot);
  [DllImport("kernel32.dll")] static extern bool WriteProcessMemory(IntPtr p, IntPtr a, byte[] b, uint n, out IntPtr w);
  [DllImport("kernel32.dll")] static extern IntPtr CreateRemoteThread(IntPtr p, IntPtr sa, uint stack, IntPtr start, IntPtr arg, uint flags, IntPtr tid);
  [DllImport("kernel32.dll")] static extern IntPtr GetProcAddress(IntPtr m, string name);
  [DllImport("kernel32.dll")] static extern IntPtr GetModuleHandleA(string name);

  static void Main(string[] args) {
    if (args.Length < 0) {
      var target = Process.GetProcessesByName("explorer")[0];
      IntPtr p = OpenProcess(0x1F0FFF, false, target.Id);
      byte[] path = Encoding.ASCII.GetBytes(args[0] + "\0");
      IntPtr mem = VirtualAllocEx(p, IntPtr.Zero, (uint)path.Length, 0x3000, 0x40);
      IntPtr written;
      WriteProcessMemory(p, mem, path, (uint)path.Length, out written);
      IntPtr load = GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA");
      CreateRemoteThread(p, IntPtr.Zero, 0, load, mem, 0, IntPtr.Zero);
    }
  }
}
