import "pe"

// A low-level keyboard hook polled together with the foreground window's
// title and kept across log-ons through a Run key.
rule Spy_Keylogger_70
{
    strings:
        $run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run" ascii wide nocase
    condition:
        uint16(0) == 0x5A4D and
        (pe.imports("user32.dll", "SetWindowsHookExA") or pe.imports("user32.dll", "SetWindowsHookExW")) and
        pe.imports("user32.dll", "GetAsyncKeyState") and
        (pe.imports("user32.dll", "GetWindowTextA") or pe.imports("user32.dll", "GetWindowTextW")) and
        $run
}
