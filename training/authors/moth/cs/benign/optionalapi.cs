// binds newer system calls only when the system has them
using System;
using System.Runtime.InteropServices;

static class OptionalApi {
  [DllImport("kernel32")] static extern IntPtr LoadLibrary(string n);
  [DllImport("kernel32")] static extern IntPtr GetProcAddress(IntPtr m, string n);
  delegate bool DpiFn(IntPtr ctx);
  delegate uint GetDpiFn();

  static void Main() {
    IntPtr user = LoadLibrary("user32.dll");
    IntPtr set = GetProcAddress(user, "SetProcessDpiAwarenessContext");
    if (set != IntPtr.Zero) ((DpiFn)Marshal.GetDelegateForFunctionPointer(set, typeof(DpiFn)))(new IntPtr(-4));
    IntPtr get = GetProcAddress(user, "GetDpiForSystem");
    uint dpi = get == IntPtr.Zero ? 96 : ((GetDpiFn)Marshal.GetDelegateForFunctionPointer(get, typeof(GetDpiFn)))();
    Console.WriteLine("scale {0}%", dpi * 100 / 96);
  }
}
