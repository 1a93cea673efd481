import "pe"

// Downloads a file and runs it.
rule Dropper_DownloadExecute_70
{
    condition:
        uint16(0) == 0x5A4D and
        (pe.imports("urlmon.dll", "URLDownloadToFileA") or pe.imports("urlmon.dll", "URLDownloadToFileW")) and
        (pe.imports("kernel32.dll", "WinExec") or
         pe.imports("shell32.dll", "ShellExecuteA") or pe.imports("shell32.dll", "ShellExecuteW") or
         pe.imports("kernel32.dll", "CreateProcessA") or pe.imports("kernel32.dll", "CreateProcessW"))
}

// Looks for debuggers and analysis tools by name and asks the system whether
// it is being debugged: evasion, not something ordinary programs need.
rule Evasion_AnalysisToolCheck_60
{
    strings:
        $t1 = "ollydbg" ascii wide nocase
        $t2 = "x64dbg" ascii wide nocase
        $t3 = "idaq.exe" ascii wide nocase
        $t4 = "wireshark.exe" ascii wide nocase
        $t5 = "procmon.exe" ascii wide nocase
        $t6 = "VBoxService.exe" ascii wide nocase
        $t7 = "vmtoolsd.exe" ascii wide nocase
        $t8 = "SbieDll.dll" ascii wide nocase
    condition:
        uint16(0) == 0x5A4D and 2 of ($t*) and
        (pe.imports("kernel32.dll", "IsDebuggerPresent") or
         pe.imports("kernel32.dll", "CheckRemoteDebuggerPresent"))
}
