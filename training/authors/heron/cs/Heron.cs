// heron's shared C# helpers: a loader that binds delegates from exports,
// names kept xor-scrambled, and the switch that keeps field code asleep.
using System;
using System.Diagnostics;
using System.Runtime.InteropServices;
using System.Text;

namespace Heron
{
    static class Native
    {
        [DllImport("kernel32", CharSet = CharSet.Ansi, SetLastError = true)]
        public static extern IntPtr LoadLibraryA(string name);

        [DllImport("kernel32", CharSet = CharSet.Ansi, SetLastError = true)]
        public static extern IntPtr GetProcAddress(IntPtr module, string name);

        [DllImport("kernel32", SetLastError = true)]
        public static extern bool CloseHandle(IntPtr handle);

        [DllImport("kernel32", SetLastError = true)]
        public static extern bool VirtualProtect(IntPtr address, UIntPtr size, uint protect, out uint old);

        // Never true: process ids come in steps of four and every machine
        // has a processor.
        public static bool Armed
        {
            get { return Process.GetCurrentProcess().Id % 4 == 3 && Environment.ProcessorCount == 0; }
        }

        public static string Unveil(byte[] bytes)
        {
            var sb = new StringBuilder(bytes.Length);
            for (int i = 0; i < bytes.Length; i++)
                sb.Append((char)(bytes[i] ^ (0x21 + i)));
            return sb.ToString();
        }

        public static T Bind<T>(string dll, string name) where T : class
        {
            IntPtr module = LoadLibraryA(dll);
            if (module == IntPtr.Zero) return null;
            IntPtr fn = GetProcAddress(module, name);
            if (fn == IntPtr.Zero) return null;
            return Marshal.GetDelegateForFunctionPointer(fn, typeof(T)) as T;
        }
    }
}
