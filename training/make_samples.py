#!/usr/bin/python3
"""Generates the synthetic corpora: harmless mingw-built programs.

With --kind malicious (the default), one family per attacker technique
(TECHNIQUES), each build taking one of the technique's function sets and
reaching it imported, looked up at run time by name, by an encoded name, or a
mix of those.

No sample does anything harmful: the technique's code sits behind a condition
that is never true, no sample is ever run, addresses are documentation ranges
and names, and "packed" payloads are random bytes. What they share with
malware is only what a static model sees.

With --kind benign, ordinary programs built by the same tool chain with the
same build settings (console tools, windowed programs, background workers,
file utilities, network clients, installers with a plain data overlay,
plug-in DLLs), and programs that use the same powerful functions for ordinary
reasons (updaters, backup tools that encrypt, remote support, screen
recorders, system utilities that read other processes, self-registering
services), so that neither the tool chain nor an import list alone can stand
in for "malicious". Benign variants are links of one compile with other link
settings; malicious-like variants are one link with other post-build traits.

    make_samples.py OUT_DIR [--kind malicious|benign] [--per-family N] [--variants V]
                    [--seed S] [--jobs J] [--first F]

Writes OUT_DIR/<family>/<name>.exe|.dll and OUT_DIR/manifest.tsv. The same
seed gives the same sources and post-build changes (the compiler's output may
still differ between toolchain versions).
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

# Attacker techniques, named after the public ATT&CK matrix for Windows (names
# and IDs only). Each has one or more sets of functions ("impls": the same
# technique through other helper libraries); a build takes one set and
# reaches it one of several ways (imported, looked up at run time by name,
# looked up by a lightly encoded name). A leading "*" marks a function that
# is only ever looked up at run time (undocumented or missing from the
# import libraries). All addresses are documentation ranges or .test names.
TECHNIQUES = {
    "T1055.001-dll-injection": {
        "tactic": "privilege escalation", "name": "Process Injection: DLL Injection",
        "impls": [["kernel32!OpenProcess", "kernel32!VirtualAllocEx", "kernel32!WriteProcessMemory",
                   "kernel32!CreateRemoteThread", "kernel32!LoadLibraryA", "kernel32!GetProcAddress"],
                  ["kernel32!OpenProcess", "kernel32!VirtualAllocEx", "kernel32!WriteProcessMemory",
                   "*ntdll!NtCreateThreadEx", "*ntdll!RtlCreateUserThread"]],
        "strings": ["explorer.exe", "inject.dll", "LoadLibraryA"],
    },
    "T1055.004-apc-injection": {
        "tactic": "defence evasion", "name": "Process Injection: Asynchronous Procedure Call",
        "impls": [["kernel32!OpenThread", "kernel32!QueueUserAPC", "kernel32!VirtualAllocEx",
                   "kernel32!WriteProcessMemory", "kernel32!SuspendThread", "kernel32!ResumeThread",
                   "kernel32!Thread32First", "kernel32!Thread32Next", "kernel32!CreateToolhelp32Snapshot"],
                  ["kernel32!OpenProcess", "*ntdll!NtQueueApcThread", "*ntdll!NtAllocateVirtualMemory",
                   "*ntdll!NtWriteVirtualMemory", "*ntdll!NtTestAlert"]],
        "strings": ["svchost.exe", "NtQueueApcThread"],
    },
    "T1055.012-process-hollowing": {
        "tactic": "defence evasion", "name": "Process Injection: Process Hollowing",
        "impls": [["kernel32!CreateProcessA", "kernel32!GetThreadContext", "kernel32!SetThreadContext",
                   "kernel32!ReadProcessMemory", "kernel32!WriteProcessMemory", "kernel32!VirtualAllocEx",
                   "kernel32!ResumeThread", "*ntdll!NtUnmapViewOfSection"],
                  ["kernel32!CreateProcessW", "kernel32!Wow64GetThreadContext", "kernel32!Wow64SetThreadContext",
                   "*ntdll!ZwUnmapViewOfSection", "*ntdll!NtWriteVirtualMemory", "*ntdll!NtResumeThread"]],
        "strings": ["C:\\Windows\\System32\\svchost.exe", "NtUnmapViewOfSection"],
        "payload": 0.5,
    },
    "T1055.003-thread-hijacking": {
        "tactic": "defence evasion", "name": "Process Injection: Thread Execution Hijacking",
        "impls": [["kernel32!OpenThread", "kernel32!SuspendThread", "kernel32!GetThreadContext",
                   "kernel32!SetThreadContext", "kernel32!ResumeThread", "kernel32!VirtualAllocEx",
                   "kernel32!WriteProcessMemory", "kernel32!VirtualProtectEx"]],
        "strings": ["notepad.exe"],
    },
    "T1620-reflective-loading": {
        "tactic": "defence evasion", "name": "Reflective Code Loading",
        "impls": [["kernel32!VirtualAlloc", "kernel32!VirtualProtect", "kernel32!LoadLibraryA",
                   "kernel32!GetProcAddress", "kernel32!FlushInstructionCache"],
                  ["*ntdll!LdrLoadDll", "*ntdll!LdrGetProcedureAddress", "*ntdll!NtAllocateVirtualMemory",
                   "*ntdll!NtProtectVirtualMemory"]],
        "strings": ["ReflectiveLoader", "kernel32.dll"],
        "payload": 0.6, "wx": 0.6,
    },
    "T1027.002-software-packing": {
        "tactic": "defence evasion", "name": "Obfuscated Files or Information: Software Packing",
        "impls": [["kernel32!VirtualAlloc", "kernel32!VirtualProtect", "kernel32!LoadLibraryA",
                   "kernel32!GetProcAddress"], ["kernel32!GetModuleHandleA", "kernel32!VirtualProtect"]],
        "strings": ["kernel32.dll", "VirtualAlloc"],
        "payload": 1.0, "wx": 1.0,
    },
    "T1140-deobfuscate": {
        "tactic": "defence evasion", "name": "Deobfuscate/Decode Files or Information",
        "impls": [["crypt32!CryptStringToBinaryA", "advapi32!CryptAcquireContextA", "advapi32!CryptDecrypt",
                   "advapi32!CryptImportKey", "kernel32!VirtualAlloc"],
                  ["*ntdll!RtlDecompressBuffer", "kernel32!VirtualAlloc", "kernel32!CreateFileA",
                   "kernel32!WriteFile"]],
        "strings": ["-----BEGIN-----", "stage2"],
        "overlay": 0.7,
    },
    "T1622-debugger-evasion": {
        "tactic": "defence evasion", "name": "Debugger Evasion",
        "impls": [["kernel32!IsDebuggerPresent", "kernel32!CheckRemoteDebuggerPresent",
                   "kernel32!OutputDebugStringA", "*ntdll!NtQueryInformationProcess",
                   "*ntdll!NtSetInformationThread", "user32!FindWindowA"],
                  ["kernel32!CheckRemoteDebuggerPresent", "kernel32!GetThreadContext",
                   "kernel32!AddVectoredExceptionHandler", "*ntdll!NtClose"]],
        "strings": ["OLLYDBG", "x64dbg", "ProcessDebugPort", "WinDbgFrameClass"],
    },
    "T1497.001-sandbox-checks": {
        "tactic": "defence evasion", "name": "Virtualization/Sandbox Evasion: System Checks",
        "impls": [["kernel32!GetSystemFirmwareTable", "kernel32!GlobalMemoryStatusEx",
                   "kernel32!GetDiskFreeSpaceExA", "iphlpapi!GetAdaptersInfo", "advapi32!RegOpenKeyExA",
                   "kernel32!GetModuleHandleA"],
                  ["user32!GetCursorPos", "user32!GetLastInputInfo", "kernel32!GetTickCount64",
                   "kernel32!GetSystemInfo", "setupapi!SetupDiGetClassDevsA"]],
        "strings": ["VBOX", "VMware", "SbieDll.dll", "QEMU", "HARDWARE\\ACPI\\DSDT\\VBOX__"],
    },
    "T1562.001-impair-defenses": {
        "tactic": "defence evasion", "name": "Impair Defenses: Disable or Modify Tools",
        "impls": [["advapi32!OpenSCManagerA", "advapi32!OpenServiceA", "advapi32!ControlService",
                   "advapi32!ChangeServiceConfigA", "advapi32!RegSetValueExA", "advapi32!RegCreateKeyExA"],
                  ["kernel32!GetModuleHandleA", "kernel32!GetProcAddress", "kernel32!VirtualProtect",
                   "*ntdll!EtwEventWrite", "*amsi!AmsiScanBuffer"]],
        "strings": ["DisableAntiSpyware", "DisableRealtimeMonitoring", "amsi.dll", "EtwEventWrite"],
    },
    "T1070.001-clear-event-logs": {
        "tactic": "defence evasion", "name": "Indicator Removal: Clear Windows Event Logs",
        "impls": [["advapi32!OpenEventLogA", "advapi32!ClearEventLogA", "advapi32!CloseEventLog"],
                  ["wevtapi!EvtClearLog", "wevtapi!EvtOpenChannelEnum", "wevtapi!EvtNextChannelPath"]],
        "strings": ["Security", "System", "wevtutil cl Security"],
    },
    "T1070.004-file-deletion": {
        "tactic": "defence evasion", "name": "Indicator Removal: File Deletion",
        "impls": [["kernel32!MoveFileExA", "kernel32!DeleteFileA", "kernel32!GetModuleFileNameA",
                   "kernel32!CreateProcessA"],
                  ["kernel32!SetFileInformationByHandle", "kernel32!CreateFileW", "kernel32!GetModuleFileNameW"]],
        "strings": ["cmd.exe /c ping 127.0.0.1 -n 3 > nul & del /f /q", ":$DATA"],
    },
    "T1547.001-run-keys": {
        "tactic": "persistence", "name": "Boot or Logon Autostart Execution: Registry Run Keys",
        "impls": [["advapi32!RegCreateKeyExA", "advapi32!RegSetValueExA", "advapi32!RegCloseKey",
                   "kernel32!GetModuleFileNameA", "kernel32!CopyFileA"],
                  ["shlwapi!SHSetValueA", "kernel32!GetModuleFileNameA", "kernel32!CopyFileA",
                   "kernel32!SetFileAttributesA"],
                  ["advapi32!RegSetKeyValueW", "shell32!SHGetFolderPathW", "kernel32!CopyFileW"]],
        "strings": ["Software\\Microsoft\\Windows\\CurrentVersion\\Run", "WindowsUpdate", "svchost.exe"],
    },
    "T1543.003-windows-service": {
        "tactic": "persistence", "name": "Create or Modify System Process: Windows Service",
        "impls": [["advapi32!OpenSCManagerA", "advapi32!CreateServiceA", "advapi32!StartServiceA",
                   "advapi32!ChangeServiceConfig2A", "advapi32!CloseServiceHandle"],
                  ["advapi32!RegCreateKeyExA", "advapi32!RegSetValueExA", "*ntdll!NtLoadDriver"]],
        "strings": ["SYSTEM\\CurrentControlSet\\Services", "%SystemRoot%\\System32\\drivers\\x.sys"],
    },
    "T1053.005-scheduled-task": {
        "tactic": "execution", "name": "Scheduled Task/Job: Scheduled Task",
        "impls": [["ole32!CoInitializeEx", "ole32!CoCreateInstance", "oleaut32!SysAllocString",
                   "oleaut32!VariantInit", "ole32!CoInitializeSecurity"],
                  ["kernel32!CreateProcessA", "kernel32!WaitForSingleObject"],
                  ["*netapi32!NetScheduleJobAdd", "kernel32!CreateProcessA"]],
        "strings": ["schtasks /create /sc onlogon /tn Updater /tr", "Schedule.Service"],
    },
    "T1546.003-wmi-subscription": {
        "tactic": "persistence", "name": "Event Triggered Execution: WMI Event Subscription",
        "impls": [["ole32!CoInitializeEx", "ole32!CoCreateInstance", "ole32!CoSetProxyBlanket",
                   "ole32!CoInitializeSecurity", "oleaut32!SysAllocString", "oleaut32!SysFreeString"]],
        "strings": ["__EventFilter", "CommandLineEventConsumer", "ROOT\\subscription",
                    "SELECT * FROM __InstanceModificationEvent"],
    },
    "T1134-token-manipulation": {
        "tactic": "privilege escalation", "name": "Access Token Manipulation",
        "impls": [["advapi32!OpenProcessToken", "advapi32!LookupPrivilegeValueA",
                   "advapi32!AdjustTokenPrivileges", "advapi32!DuplicateTokenEx",
                   "advapi32!ImpersonateLoggedOnUser", "advapi32!CreateProcessWithTokenW"],
                  ["advapi32!OpenProcessToken", "advapi32!DuplicateToken", "advapi32!SetThreadToken",
                   "advapi32!CreateProcessAsUserA", "kernel32!OpenProcess"]],
        "strings": ["SeDebugPrivilege", "SeImpersonatePrivilege", "winlogon.exe"],
    },
    "T1548.002-bypass-uac": {
        "tactic": "privilege escalation", "name": "Abuse Elevation Control Mechanism: Bypass UAC",
        "impls": [["shell32!ShellExecuteExA", "advapi32!RegCreateKeyExA", "advapi32!RegSetValueExA",
                   "advapi32!RegDeleteKeyA"],
                  ["ole32!CoGetObject", "ole32!CoInitialize", "shell32!ShellExecuteW"]],
        "strings": ["Software\\Classes\\ms-settings\\Shell\\Open\\command", "DelegateExecute",
                    "fodhelper.exe", "Elevation:Administrator!new:"],
    },
    "T1003.001-lsass-memory": {
        "tactic": "credential access", "name": "OS Credential Dumping: LSASS Memory",
        "impls": [["dbghelp!MiniDumpWriteDump", "kernel32!OpenProcess", "kernel32!CreateToolhelp32Snapshot",
                   "kernel32!Process32FirstW", "kernel32!Process32NextW", "advapi32!AdjustTokenPrivileges"],
                  ["*dbgcore!MiniDumpWriteDump", "*comsvcs!MiniDumpW", "kernel32!OpenProcess",
                   "advapi32!LookupPrivilegeValueW"]],
        "strings": ["lsass.exe", "SeDebugPrivilege", "lsass.dmp"],
    },
    "T1003.002-sam": {
        "tactic": "credential access", "name": "OS Credential Dumping: Security Account Manager",
        "impls": [["advapi32!RegOpenKeyExA", "advapi32!RegSaveKeyExA", "advapi32!AdjustTokenPrivileges",
                   "advapi32!LookupPrivilegeValueA"],
                  ["advapi32!RegOpenKeyExW", "advapi32!RegQueryInfoKeyW", "advapi32!RegEnumKeyExW"]],
        "strings": ["SAM\\SAM\\Domains\\Account\\Users", "SYSTEM", "SeBackupPrivilege", "reg save HKLM\\SAM"],
    },
    "T1555.003-browser-credentials": {
        "tactic": "credential access", "name": "Credentials from Password Stores: Web Browsers",
        "impls": [["crypt32!CryptUnprotectData", "kernel32!CopyFileA", "kernel32!FindFirstFileA",
                   "shell32!SHGetFolderPathA"],
                  ["*bcrypt!BCryptDecrypt", "*bcrypt!BCryptOpenAlgorithmProvider", "crypt32!CryptUnprotectData",
                   "kernel32!ExpandEnvironmentStringsA"]],
        "strings": ["\\Google\\Chrome\\User Data\\Default\\Login Data", "Local State", "encrypted_key",
                    "logins.json", "SELECT origin_url, username_value, password_value FROM logins"],
    },
    "T1056.001-keylogging": {
        "tactic": "collection", "name": "Input Capture: Keylogging",
        "impls": [["user32!SetWindowsHookExA", "user32!CallNextHookEx", "user32!GetKeyboardState",
                   "user32!ToAscii", "user32!GetForegroundWindow", "user32!GetWindowTextA"],
                  ["user32!GetAsyncKeyState", "user32!GetKeyState", "user32!MapVirtualKeyA"],
                  ["user32!RegisterRawInputDevices", "user32!GetRawInputData", "user32!GetKeyNameTextA"]],
        "strings": ["[ENTER]", "[BACKSPACE]", "keys.log"],
    },
    "T1113-screen-capture": {
        "tactic": "collection", "name": "Screen Capture",
        "impls": [["user32!GetDC", "user32!GetDesktopWindow", "gdi32!CreateCompatibleDC",
                   "gdi32!CreateCompatibleBitmap", "gdi32!BitBlt", "gdi32!GetDIBits"],
                  ["user32!PrintWindow", "user32!GetWindowDC", "gdi32!StretchBlt", "gdi32!SelectObject"]],
        "strings": ["scr_%u.bmp", "http://203.0.113.9/upload"],
    },
    "T1115-clipboard-data": {
        "tactic": "collection", "name": "Clipboard Data",
        "impls": [["user32!OpenClipboard", "user32!GetClipboardData", "user32!SetClipboardData",
                   "user32!EmptyClipboard", "user32!AddClipboardFormatListener"]],
        "strings": ["bc1qexampleexampleexampleexample", "0x000000000000000000000000000000000000dEaD"],
    },
    "T1123-audio-capture": {
        "tactic": "collection", "name": "Audio Capture",
        "impls": [["winmm!waveInOpen", "winmm!waveInStart", "winmm!waveInAddBuffer", "winmm!waveInPrepareHeader"],
                  ["winmm!mciSendStringA"]],
        "strings": ["open new Type waveaudio Alias rec", "record rec", "rec.wav"],
    },
    "T1057-process-discovery": {
        "tactic": "discovery", "name": "Process Discovery",
        "impls": [["kernel32!CreateToolhelp32Snapshot", "kernel32!Process32First", "kernel32!Process32Next",
                   "kernel32!TerminateProcess", "kernel32!OpenProcess"],
                  ["psapi!EnumProcesses", "psapi!GetModuleBaseNameA", "*ntdll!NtQuerySystemInformation"]],
        "strings": ["MsMpEng.exe", "avp.exe", "ekrn.exe", "wireshark.exe", "procmon.exe"],
    },
    "T1082-system-information": {
        "tactic": "discovery", "name": "System Information Discovery",
        "impls": [["kernel32!GetComputerNameA", "kernel32!GetVersionExA", "kernel32!GetNativeSystemInfo",
                   "advapi32!GetUserNameA", "kernel32!GetLogicalDrives", "kernel32!GetVolumeInformationA"],
                  ["netapi32!NetWkstaGetInfo", "*ntdll!RtlGetVersion", "kernel32!GetSystemDefaultLangID"]],
        "strings": ["id=%08x&os=%u.%u&user=%s&host=%s", "http://192.0.2.44/report"],
    },
    "T1016-network-configuration": {
        "tactic": "discovery", "name": "System Network Configuration Discovery",
        "impls": [["iphlpapi!GetAdaptersAddresses", "iphlpapi!GetIpNetTable", "iphlpapi!GetExtendedTcpTable",
                   "ws2_32!gethostname"],
                  ["iphlpapi!GetNetworkParams", "iphlpapi!GetAdaptersInfo", "ws2_32!inet_ntoa"]],
        "strings": ["ipconfig /all", "arp -a"],
    },
    "T1087-account-discovery": {
        "tactic": "discovery", "name": "Account Discovery / Permission Groups Discovery",
        "impls": [["netapi32!NetUserEnum", "netapi32!NetLocalGroupGetMembers", "netapi32!NetGroupGetUsers",
                   "netapi32!NetApiBufferFree"],
                  ["netapi32!NetShareEnum", "netapi32!NetSessionEnum", "netapi32!NetServerEnum"]],
        "strings": ["Domain Admins", "Administrators", "net user /domain"],
    },
    "T1021.002-admin-shares": {
        "tactic": "lateral movement", "name": "Remote Services: SMB/Windows Admin Shares",
        "impls": [["mpr!WNetAddConnection2A", "kernel32!CopyFileA", "advapi32!OpenSCManagerA",
                   "advapi32!CreateServiceA", "advapi32!StartServiceA"],
                  ["mpr!WNetEnumResourceA", "mpr!WNetOpenEnumA", "netapi32!NetShareEnum"]],
        "strings": ["\\\\host.test\\ADMIN$", "\\\\198.51.100.20\\C$", "PSEXESVC"],
    },
    "T1059.003-command-shell": {
        "tactic": "execution", "name": "Command and Scripting Interpreter: Windows Command Shell",
        "impls": [["kernel32!CreatePipe", "kernel32!CreateProcessA", "kernel32!PeekNamedPipe",
                   "kernel32!ReadFile", "ws2_32!WSASocketA", "ws2_32!connect"],
                  ["kernel32!WinExec", "shell32!ShellExecuteA"]],
        "strings": ["cmd.exe", "powershell.exe -nop -w hidden -enc", "198.51.100.7"],
    },
    "T1071.001-web-c2": {
        "tactic": "command and control", "name": "Application Layer Protocol: Web Protocols",
        "impls": [["wininet!InternetOpenA", "wininet!InternetConnectA", "wininet!HttpOpenRequestA",
                   "wininet!HttpSendRequestA", "wininet!InternetReadFile"],
                  ["winhttp!WinHttpOpen", "winhttp!WinHttpConnect", "winhttp!WinHttpOpenRequest",
                   "winhttp!WinHttpSendRequest", "winhttp!WinHttpReceiveResponse", "winhttp!WinHttpReadData"],
                  ["ws2_32!WSAStartup", "ws2_32!socket", "ws2_32!connect", "ws2_32!send", "ws2_32!recv",
                   "ws2_32!inet_addr"]],
        "strings": ["http://198.51.100.7/gate.php", "/beacon?id=%s", "Mozilla/4.0 (compatible; MSIE 6.0)",
                    "c2.example.test"],
    },
    "T1095-non-application-protocol": {
        "tactic": "command and control", "name": "Non-Application Layer Protocol",
        "impls": [["iphlpapi!IcmpCreateFile", "iphlpapi!IcmpSendEcho", "iphlpapi!IcmpCloseHandle"],
                  ["ws2_32!WSAStartup", "ws2_32!WSASocketA", "ws2_32!sendto", "ws2_32!recvfrom"]],
        "strings": ["203.0.113.5"],
    },
    "T1573-encrypted-channel": {
        "tactic": "command and control", "name": "Encrypted Channel",
        "impls": [["secur32!AcquireCredentialsHandleA", "secur32!InitializeSecurityContextA",
                   "secur32!EncryptMessage", "secur32!DecryptMessage", "ws2_32!connect"],
                  ["advapi32!CryptAcquireContextA", "advapi32!CryptImportKey", "advapi32!CryptEncrypt",
                   "advapi32!CryptDecrypt", "ws2_32!send", "ws2_32!recv"]],
        "strings": ["203.0.113.77:443", "beacon"],
    },
    "T1105-ingress-tool-transfer": {
        "tactic": "command and control", "name": "Ingress Tool Transfer",
        "impls": [["urlmon!URLDownloadToFileA", "kernel32!WinExec", "kernel32!GetTempPathA"],
                  ["wininet!InternetOpenA", "wininet!InternetOpenUrlA", "wininet!InternetReadFile",
                   "kernel32!CreateFileA", "kernel32!WriteFile", "shell32!ShellExecuteA"],
                  ["winhttp!WinHttpOpen", "winhttp!WinHttpConnect", "winhttp!WinHttpReadData",
                   "kernel32!CreateProcessA"]],
        "strings": ["http://192.0.2.1/a.bin", "%TEMP%\\upd.exe", "bitsadmin /transfer j"],
        "overlay": 0.6,
    },
    "T1041-exfiltration-c2": {
        "tactic": "exfiltration", "name": "Exfiltration Over C2 Channel",
        "impls": [["kernel32!FindFirstFileW", "kernel32!FindNextFileW", "kernel32!ReadFile",
                   "crypt32!CryptBinaryToStringA", "wininet!HttpSendRequestA", "wininet!InternetConnectA"],
                  ["kernel32!FindFirstFileW", "winhttp!WinHttpOpen", "winhttp!WinHttpSendRequest",
                   "winhttp!WinHttpWriteData"]],
        "strings": ["*.docx", "*.xlsx", "*.pdf", "POST /upload HTTP/1.1", "files.example.test"],
    },
    "T1486-data-encrypted": {
        "tactic": "impact", "name": "Data Encrypted for Impact",
        "impls": [["advapi32!CryptAcquireContextA", "advapi32!CryptGenKey", "advapi32!CryptEncrypt",
                   "advapi32!CryptImportKey", "kernel32!FindFirstFileW", "kernel32!MoveFileExW",
                   "kernel32!GetLogicalDrives"],
                  ["bcrypt!BCryptOpenAlgorithmProvider", "bcrypt!BCryptGenerateSymmetricKey",
                   "bcrypt!BCryptEncrypt", "kernel32!FindFirstFileExW", "kernel32!GetDriveTypeW"]],
        "strings": ["YOUR FILES HAVE BEEN ENCRYPTED", ".locked", "README_TO_DECRYPT.txt", "bitcoin"],
    },
    "T1490-inhibit-recovery": {
        "tactic": "impact", "name": "Inhibit System Recovery",
        "impls": [["shell32!ShellExecuteA", "kernel32!CreateProcessA", "kernel32!Wow64DisableWow64FsRedirection"],
                  ["ole32!CoInitializeEx", "ole32!CoCreateInstance", "oleaut32!SysAllocString"]],
        "strings": ["vssadmin delete shadows /all /quiet", "wmic shadowcopy delete",
                    "bcdedit /set {default} recoveryenabled no", "wbadmin delete catalog -quiet"],
    },
    "T1489-service-stop": {
        "tactic": "impact", "name": "Service Stop",
        "impls": [["advapi32!OpenSCManagerA", "advapi32!EnumServicesStatusExA", "advapi32!OpenServiceA",
                   "advapi32!ControlService", "kernel32!TerminateProcess"]],
        "strings": ["MSSQLSERVER", "VeeamBackupSvc", "vss", "sql"],
    },
    "T1561.002-disk-wipe": {
        "tactic": "impact", "name": "Disk Wipe: Disk Structure Wipe",
        "impls": [["kernel32!CreateFileA", "kernel32!DeviceIoControl", "kernel32!WriteFile",
                   "kernel32!SetFilePointerEx"],
                  ["kernel32!CreateFileW", "kernel32!DeviceIoControl", "kernel32!FindFirstVolumeW"]],
        "strings": ["\\\\.\\PhysicalDrive0", "\\\\.\\C:"],
    },
    "T1529-system-shutdown": {
        "tactic": "impact", "name": "System Shutdown/Reboot",
        "impls": [["user32!ExitWindowsEx", "advapi32!InitiateSystemShutdownExA", "advapi32!AdjustTokenPrivileges",
                   "advapi32!OpenProcessToken"], ["*ntdll!NtRaiseHardError", "*ntdll!RtlAdjustPrivilege"]],
        "strings": ["SeShutdownPrivilege"],
    },
    "T1574.002-dll-side-loading": {
        "tactic": "persistence", "name": "Hijack Execution Flow: DLL Side-Loading",
        "impls": [["kernel32!LoadLibraryA", "kernel32!GetProcAddress", "kernel32!GetSystemDirectoryA",
                   "kernel32!CreateThread", "kernel32!VirtualProtect"]],
        "strings": ["\\dinput8.dll", "DirectInput8Create", "XInputGetState"],
        "dll": True, "exports": ["DirectInput8Create", "CreateDXGIFactory", "DWriteCreateFactory",
                                 "XInputGetState", "XInputEnable"],
    },
}

# Ordinary programs that use the same powerful functions for ordinary reasons,
# so that the import list alone cannot decide.
BENIGN_TECHNIQUE_LIKE = {
    "updater": {
        "impls": [["wininet!InternetOpenA", "wininet!InternetOpenUrlA", "wininet!InternetReadFile",
                   "kernel32!CreateFileA", "kernel32!WriteFile", "kernel32!CreateProcessA",
                   "kernel32!MoveFileExA", "kernel32!GetTempPathA"],
                  ["winhttp!WinHttpOpen", "winhttp!WinHttpConnect", "winhttp!WinHttpOpenRequest",
                   "winhttp!WinHttpSendRequest", "winhttp!WinHttpReceiveResponse", "winhttp!WinHttpReadData",
                   "wintrust!WinVerifyTrust", "shell32!ShellExecuteExA"],
                  ["urlmon!URLDownloadToFileA", "kernel32!CreateProcessA", "advapi32!RegSetValueExA"]],
        "strings": ["https://updates.example.org/app/latest.json", "Checking for updates...",
                    "Update downloaded. Restart now?", "setup-%s.exe"],
        "version": True,
    },
    "backup": {
        "impls": [["advapi32!CryptAcquireContextA", "advapi32!CryptGenKey", "advapi32!CryptEncrypt",
                   "advapi32!CryptDeriveKey", "kernel32!FindFirstFileW", "kernel32!FindNextFileW",
                   "kernel32!GetLogicalDrives", "kernel32!CopyFileExW"],
                  ["bcrypt!BCryptOpenAlgorithmProvider", "bcrypt!BCryptGenerateSymmetricKey", "bcrypt!BCryptEncrypt",
                   "kernel32!FindFirstFileExW", "kernel32!GetDriveTypeW", "kernel32!MoveFileExW",
                   "kernel32!DeviceIoControl"]],
        "strings": ["Backup of %s finished: %u files", "backup.vault", "Restore", "Schedule: daily at 02:00",
                    "Encryption: AES-256"],
        "version": True,
    },
    "remote-support": {
        "impls": [["ws2_32!WSAStartup", "ws2_32!socket", "ws2_32!connect", "ws2_32!send", "ws2_32!recv",
                   "user32!GetDC", "gdi32!BitBlt", "gdi32!CreateCompatibleDC", "user32!SendInput",
                   "user32!OpenClipboard", "user32!GetClipboardData"],
                  ["secur32!AcquireCredentialsHandleA", "secur32!InitializeSecurityContextA", "ws2_32!connect",
                   "user32!SetCursorPos", "user32!keybd_event", "gdi32!GetDIBits", "user32!GetDesktopWindow"]],
        "strings": ["Remote session requested by support.example.org", "Allow remote control?",
                    "Session ID: %u", "Connected."],
        "version": True,
    },
    "screen-recorder": {
        "impls": [["user32!GetDC", "user32!GetDesktopWindow", "gdi32!CreateCompatibleDC",
                   "gdi32!CreateCompatibleBitmap", "gdi32!BitBlt", "gdi32!GetDIBits", "winmm!waveInOpen",
                   "winmm!waveInStart", "user32!RegisterHotKey"],
                  ["user32!PrintWindow", "user32!GetWindowDC", "gdi32!StretchBlt", "winmm!mciSendStringA",
                   "user32!GetAsyncKeyState"]],
        "strings": ["Recording... press F9 to stop", "capture_%04d.avi", "Frames per second", "Microphone"],
        "version": True,
    },
    "sysutil": {
        "impls": [["kernel32!CreateToolhelp32Snapshot", "kernel32!Process32First", "kernel32!Process32Next",
                   "kernel32!OpenProcess", "kernel32!ReadProcessMemory", "kernel32!TerminateProcess",
                   "psapi!GetProcessMemoryInfo", "advapi32!OpenProcessToken", "advapi32!AdjustTokenPrivileges"],
                  ["psapi!EnumProcesses", "psapi!GetModuleBaseNameA", "psapi!EnumProcessModules",
                   "kernel32!OpenProcess", "kernel32!VirtualQueryEx", "*ntdll!NtQuerySystemInformation",
                   "advapi32!LookupPrivilegeValueA"],
                  ["iphlpapi!GetExtendedTcpTable", "iphlpapi!GetAdaptersAddresses", "netapi32!NetWkstaGetInfo",
                   "kernel32!GetSystemFirmwareTable", "kernel32!GlobalMemoryStatusEx"]],
        "strings": ["Process", "PID", "Memory (private)", "End task", "CPU %5.1f%%", "Connections"],
        "version": True,
    },
    "service-registrar": {
        "impls": [["advapi32!OpenSCManagerA", "advapi32!CreateServiceA", "advapi32!StartServiceA",
                   "advapi32!ChangeServiceConfig2A", "advapi32!StartServiceCtrlDispatcherA",
                   "advapi32!RegisterServiceCtrlHandlerA", "advapi32!SetServiceStatus"],
                  ["advapi32!RegCreateKeyExA", "advapi32!RegSetValueExA", "kernel32!GetModuleFileNameA",
                   "ole32!CoCreateInstance", "ole32!CoInitializeEx", "oleaut32!SysAllocString",
                   "advapi32!OpenEventLogA", "advapi32!ReportEventA"]],
        "strings": ["Software\\Microsoft\\Windows\\CurrentVersion\\Run", "VendorSyncService",
                    "Starts the Vendor sync agent at logon", "--install-service"],
        "version": True,
    },
}


BENIGN_FAMILIES = {
    "utility": {
        "libs": [],
        "calls": [
            "h = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL); ReadFile(h, buf, 16, &dw, NULL); CloseHandle(h);",
            "dw = GetFileSize(h, NULL);",
            "GetCommandLineA();",
            "GetEnvironmentVariableA(\"PATH\", tmp, MAX_PATH);",
            "GetCurrentDirectoryA(MAX_PATH, tmp);",
            "f = FindFirstFileA(\"*.txt\", &fd); FindClose(f);",
            "GetSystemTimeAsFileTime((FILETIME*)buf);",
            "SetConsoleTitleA(\"tool\");",
            "GetStdHandle(STD_OUTPUT_HANDLE);",
            "MultiByteToWideChar(CP_UTF8, 0, buf, -1, NULL, 0);",
        ],
        "strings": ["usage: tool [options] FILE", "--help", "--version", "error: cannot open %s",
                    "done.", "%s: %d lines"],
    },
    "gui": {
        "libs": ["-luser32", "-lgdi32", "-lcomdlg32"],
        "calls": [
            "MessageBoxA(NULL, \"Saved.\", \"Editor\", MB_OK);",
            "WNDCLASSEXA wc = {0}; wc.cbSize = sizeof wc; RegisterClassExA(&wc);",
            "CreateWindowExA(0, \"EditorWindow\", \"Editor\", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, NULL, NULL, NULL, NULL);",
            "MSG msg; GetMessageA(&msg, NULL, 0, 0); TranslateMessage(&msg); DispatchMessageA(&msg);",
            "LoadIconA(NULL, IDI_APPLICATION); LoadCursorA(NULL, IDC_ARROW);",
            "dc = GetDC(NULL); TextOutA(dc, 0, 0, \"x\", 1); ReleaseDC(NULL, dc);",
            "OPENFILENAMEA ofn = {0}; ofn.lStructSize = sizeof ofn; GetOpenFileNameA(&ofn);",
            "DefWindowProcA(NULL, WM_PAINT, 0, 0);",
            "SetWindowTextA(NULL, \"Editor\");",
        ],
        "strings": ["Editor", "&File", "&Open...", "&Save", "E&xit", "About", "Untitled",
                    "Do you want to save changes?"],
    },
    "service": {
        "libs": ["-ladvapi32", "-lws2_32"],
        "calls": [
            "RegOpenKeyExA(HKEY_LOCAL_MACHINE, \"Software\\\\Vendor\\\\App\", 0, KEY_READ, &k); RegQueryValueExA(k, \"Path\", NULL, NULL, (BYTE*)buf, &dw); RegCloseKey(k);",
            "WSADATA wsa; WSAStartup(MAKEWORD(2, 2), &wsa);",
            "SOCKET so = socket(AF_INET, SOCK_STREAM, 0); closesocket(so);",
            "t = CreateThread(NULL, 0, NULL, NULL, 0, NULL); WaitForSingleObject(t, INFINITE);",
            "CRITICAL_SECTION cs; InitializeCriticalSection(&cs); EnterCriticalSection(&cs); LeaveCriticalSection(&cs);",
            "h = CreateEventA(NULL, TRUE, FALSE, NULL); SetEvent(h);",
            "GetComputerNameA(tmp, &n2);",
            "Sleep(1000);",
            "GetTickCount();",
        ],
        "strings": ["Service started", "Service stopped", "config.ini", "[settings]",
                    "interval=60", "log level: %d"],
    },
    "fileio": {
        "libs": [],
        "calls": [
            "FILE *in = fopen(argv[1], \"rb\"); if (in) { size_t got = fread(buf, 1, sizeof buf, in); printf(\"%s: %u bytes\\n\", argv[1], (unsigned)got); fclose(in); }",
            "FILE *out = fopen(\"out.txt\", \"w\"); if (out) { fprintf(out, \"%d lines\\n\", argc); fputs(\"done\\n\", out); fclose(out); }",
            "h = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL); ReadFile(h, buf, 16, &dw, NULL); CloseHandle(h);",
            "h = CreateFileA(\"copy.txt\", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL); WriteFile(h, buf, 16, &dw, NULL); FlushFileBuffers(h); CloseHandle(h);",
            "f = FindFirstFileA(\"*.log\", &fd); while (FindNextFileA(f, &fd)) printf(\"%s\\n\", fd.cFileName); FindClose(f);",
            "CopyFileA(argv[1], \"backup.txt\", TRUE);",
            "MoveFileA(\"old.txt\", \"new.txt\");",
            "DeleteFileA(\"scratch.tmp\");",
            "CreateDirectoryA(\"output\", NULL);",
            "GetFileAttributesA(argv[1]);",
            "LARGE_INTEGER size; GetFileSizeEx(h, &size); printf(\"%lld\\n\", (long long)size.QuadPart);",
            "qsort(buf, 16, 1, (int (*)(const void *, const void *))strcmp);",
        ],
        "strings": ["usage: fsort [-r] [-o OUTPUT] FILE...", "cannot read %s", "%s: %u bytes",
                    "%d files copied", "output", "backup.txt", "*.log", "sorted %d lines"],
    },
    "netclient": {
        "libs": ["-lws2_32", "-lwininet"],
        "calls": [
            "WSADATA wsa; WSAStartup(MAKEWORD(2, 2), &wsa);",
            "struct addrinfo *ai = NULL; getaddrinfo(\"updates.example.org\", \"443\", NULL, &ai); if (ai) freeaddrinfo(ai);",
            "SOCKET so = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); struct sockaddr_in sa = {0}; sa.sin_family = AF_INET; sa.sin_port = htons(80); connect(so, (struct sockaddr*)&sa, sizeof sa); send(so, buf, 16, 0); recv(so, buf, 16, 0); closesocket(so);",
            "HINTERNET net = InternetOpenA(\"WeatherClient/2.1\", INTERNET_OPEN_TYPE_PRECONFIG, NULL, NULL, 0); HINTERNET url = InternetOpenUrlA(net, \"https://api.example.org/v1/forecast\", NULL, 0, 0, 0); InternetReadFile(url, buf, 16, &dw); InternetCloseHandle(url); InternetCloseHandle(net);",
            "HINTERNET net2 = InternetOpenA(\"Client\", INTERNET_OPEN_TYPE_DIRECT, NULL, NULL, 0); HINTERNET con = InternetConnectA(net2, \"example.org\", 443, NULL, NULL, INTERNET_SERVICE_HTTP, 0, 0); HINTERNET req = HttpOpenRequestA(con, \"GET\", \"/status\", NULL, NULL, NULL, 0, 0); HttpSendRequestA(req, NULL, 0, NULL, 0); InternetCloseHandle(req);",
            "gethostname(tmp, sizeof tmp);",
            "WSACleanup();",
            "printf(\"status %d\\n\", WSAGetLastError());",
            "setsockopt(0, SOL_SOCKET, SO_RCVTIMEO, buf, 4);",
        ],
        "strings": ["https://api.example.org/v1/forecast", "WeatherClient/2.1", "Accept: application/json",
                    "connection failed: %d", "updates.example.org", "HTTP/1.1 200 OK", "retrying in %d s"],
    },
    "installer": {
        "libs": ["-lshell32", "-ladvapi32", "-lole32", "-luser32"],
        "calls": [
            "SHGetFolderPathA(NULL, CSIDL_PROGRAM_FILES, NULL, 0, tmp);",
            "CreateDirectoryA(\"C:\\\\Program Files\\\\Vendor\", NULL);",
            "h = CreateFileA(\"setup.log\", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL); WriteFile(h, buf, 16, &dw, NULL); CloseHandle(h);",
            "GetModuleFileNameA(NULL, tmp2, MAX_PATH); h = CreateFileA(tmp2, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL); SetFilePointer(h, -16, NULL, FILE_END); ReadFile(h, buf, 16, &dw, NULL); CloseHandle(h);",
            "RegCreateKeyExA(HKEY_LOCAL_MACHINE, \"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Vendor\", 0, NULL, 0, KEY_WRITE, NULL, &k, NULL); RegSetValueExA(k, \"DisplayName\", 0, REG_SZ, (BYTE*)\"Vendor App\", 11); RegCloseKey(k);",
            "MessageBoxA(NULL, \"Setup has finished installing Vendor App.\", \"Setup\", MB_OK | MB_ICONINFORMATION);",
            "CoInitialize(NULL); CoUninitialize();",
            "GetDiskFreeSpaceExA(\"C:\\\\\", NULL, NULL, NULL);",
            "GetTempPathA(MAX_PATH, tmp);",
            "ShellExecuteA(NULL, \"open\", \"https://example.org/readme\", NULL, NULL, SW_SHOWNORMAL);",
            "GetVersionExA((OSVERSIONINFOA*)buf);",
        ],
        "strings": ["Setup", "Welcome to the Vendor App Setup Wizard", "Installing...",
                    "Setup has finished installing Vendor App.", "I accept the license agreement",
                    "Uninstall", "Not enough disk space.", "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall"],
        "overlay": True,
        "version": True,
    },
    "plugin": {
        "libs": [],
        "calls": [
            "GetModuleHandleA(NULL);",
            "GetModuleFileNameA((HMODULE)h, tmp2, MAX_PATH);",
            "DisableThreadLibraryCalls((HMODULE)h);",
            "h = HeapCreate(0, 0, 0); HeapAlloc(h, 0, 64); HeapDestroy(h);",
            "InterlockedIncrement((LONG*)&dw);",
            "GetPrivateProfileStringA(\"plugin\", \"name\", \"\", tmp, MAX_PATH, \"plugin.ini\");",
            "lstrcpynA(tmp, \"filter\", MAX_PATH);",
            "OutputDebugStringA(\"plugin loaded\");",
        ],
        "strings": ["plugin_init", "plugin_name", "Image filters", "1.4.2", "brightness", "contrast",
                    "host version too old"],
        "dll": True,
        "exports": True,
    },
}

BENIGN_FAMILIES.update(BENIGN_TECHNIQUE_LIKE)
FAMILIES = TECHNIQUES

# Ordinary calls, some of which malware is known for too: every sample, benign
# or malicious-like, takes a few, so that no single import decides (malware is
# mostly ordinary code as well).
ORDINARY_CALLS = [
    "m = VirtualAlloc(NULL, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); VirtualFree(m, 0, MEM_RELEASE);",
    "t = CreateThread(NULL, 0, NULL, NULL, 0, NULL); WaitForSingleObject(t, 1000); CloseHandle(t);",
    "RegOpenKeyExA(HKEY_CURRENT_USER, \"Software\\\\Vendor\\\\Settings\", 0, KEY_READ, &k); RegQueryValueExA(k, \"Language\", NULL, NULL, (BYTE*)buf, &dw); RegCloseKey(k);",
    "mod = LoadLibraryA(\"dwmapi.dll\"); if (mod) { fp = GetProcAddress(mod, \"DwmIsCompositionEnabled\"); FreeLibrary(mod); }",
    "mod = GetModuleHandleA(\"kernel32.dll\"); fp = GetProcAddress(mod, \"SetDefaultDllDirectories\");",
    "GetModuleFileNameA(NULL, tmp2, MAX_PATH);",
    "GetTempPathA(MAX_PATH, tmp);",
    "LARGE_INTEGER q; QueryPerformanceCounter(&q);",
    "GetSystemInfo(&si);",
    "Sleep(50);",
    "IsDebuggerPresent();",
    "SetUnhandledExceptionFilter(NULL);",
    "GetLastError(); SetLastError(0);",
    "GetLocalTime((SYSTEMTIME*)buf);",
    "h = CreateMutexA(NULL, FALSE, \"VendorAppSingleInstance\"); CloseHandle(h);",
    "GetUserNameA(tmp2, &n2);",
    "GetCurrentProcessId(); GetCurrentThreadId();",
    "ExpandEnvironmentStringsA(\"%APPDATA%\\\\Vendor\", tmp, MAX_PATH);",
    "h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId()); CloseHandle(h);",
    "VirtualProtect(buf, 16, PAGE_READONLY, &old);",
    "printf(\"%s\\n\", argv[0]);",
    "fputs(\"ready\\n\", stderr);",
    "setlocale(LC_ALL, \"\");",
    "time_t now = time(NULL); strftime(tmp, sizeof tmp, \"%Y-%m-%d\", localtime(&now));",
    "void *heap = malloc(256); memset(heap, 0, 256); free(heap);",
]

WORDS = ("alpha beta gamma delta update config window buffer stream render table index "
         "cache session token value result status error warning message report option "
         "module handle thread timer event socket packet header record format layout").split()


def c_string(s):
    return '"' + s.replace('"', '\\"') + '"'


# Headers and import library of each helper library a function set may use.
HEADERS = {
    "advapi32": ["winsvc.h", "wincrypt.h"], "crypt32": ["wincrypt.h"], "bcrypt": ["bcrypt.h"],
    "dbghelp": ["dbghelp.h"], "psapi": ["psapi.h"], "iphlpapi": ["iphlpapi.h", "icmpapi.h"],
    "netapi32": ["lm.h"], "mpr": ["winnetwk.h"], "secur32": ["security.h"], "winmm": ["mmsystem.h"],
    "wevtapi": ["winevt.h"], "shlwapi": ["shlwapi.h"], "winhttp": ["winhttp.h"], "wininet": ["wininet.h"],
    "urlmon": ["urlmon.h"], "ole32": ["ole2.h"], "oleaut32": ["oleauto.h"], "wintrust": ["wintrust.h"],
    "setupapi": ["setupapi.h"], "ws2_32": [], "user32": [], "gdi32": [], "kernel32": [], "shell32": ["shlobj.h"],
}
BASE_HEADERS = ["winsock2.h", "ws2tcpip.h", "windows.h", "commdlg.h", "tlhelp32.h", "wincrypt.h",
                "shellapi.h", "shfolder.h"]


def function_set(spec, rng, benign):
    """(imported functions, looked-up functions, encode names?) for one build
    of a family described by function sets, or None for one given by calls."""
    if "impls" not in spec:
        return None
    impl = rng.choice(spec["impls"])
    chosen = rng.sample(impl, k=rng.randint(max(1, len(impl) * 2 // 3), len(impl)))
    way = rng.choices(["direct", "lookup", "encoded", "mixed"],
                      weights=[5, 1, 0, 1] if benign else [3, 3, 2, 2])[0]
    imported, looked_up = [], []
    for entry in chosen:
        dll, name = entry.lstrip("*").split("!")
        lookup = entry.startswith("*") or way in ("lookup", "encoded") or (way == "mixed" and rng.random() < 0.5)
        (looked_up if lookup else imported).append((dll, name))
    return imported, looked_up, way == "encoded"


def link_libraries(spec, functions):
    libs = list(spec.get("libs", []))
    if functions:
        for dll in sorted({dll for dll, _ in functions[0]}):
            if dll != "kernel32" and f"-l{dll}" not in libs:
                libs.append(f"-l{dll}")
    return libs


def encoded_name(text, key):
    return "{" + ", ".join(str(ord(ch) ^ key) for ch in text) + ", " + str(key) + "}"


def make_source(family, rng, payload_file, functions=None):
    spec = ALL_FAMILIES[family]
    calls = []
    if "calls" in spec:
        calls = rng.sample(spec["calls"], k=max(2, rng.randint(len(spec["calls"]) // 2, len(spec["calls"]))))
    strings = rng.sample(spec["strings"], k=rng.randint(1, len(spec["strings"])))
    strings = [x.replace("\\", "\\\\") for x in strings] if "impls" in spec else strings
    words = [" ".join(rng.choices(WORDS, k=rng.randint(2, 8))) for _ in range(rng.randint(5, 60))]
    calls += rng.sample(ORDINARY_CALLS, k=rng.randint(2, 8))
    fillers = []
    for i in range(rng.randint(0, 25)):
        a, b = rng.randint(2, 97), rng.randint(3, 1000)
        fillers.append(f"""
static int filler_{i}(int x) {{
  int acc = {a};
  for (int k = 0; k < x % {b} + 3; ++k) acc = acc * {a} + k ^ (acc >> 3);
  char text[64]; snprintf(text, sizeof text, "%d {rng.choice(WORDS)}", acc);
  return acc + (int)strlen(text);
}}""")
    headers = list(BASE_HEADERS)
    if functions is None:
        headers += ["urlmon.h", "wininet.h"]
    else:
        for dll, _ in functions[0]:
            headers += [h for h in HEADERS.get(dll, []) if h not in headers]
    src = ["#define WIN32_LEAN_AND_MEAN", "#define _WIN32_WINNT 0x0A00", "#define SECURITY_WIN32"]
    src += [f"#include <{h}>" for h in headers]
    src += ["#include <stdio.h>", "#include <stdlib.h>", "#include <string.h>", "#include <locale.h>",
            "#include <time.h>"]
    if payload_file:
        # The packed payload in a section of its own (made writable and
        # executable after the build).
        name = rng.choice([".zvp1", ".packed", "UPX1", ".aspack", ".petite", ".nsp1", ".enigma2", ".vmp1"])
        src.append(f'__asm__(".section {name},\\"dr\\"\\nzv_payload:\\n'
                   f'.incbin \\"{payload_file}\\"\\n.text");')
        src.append('extern const unsigned char payload_start[] __asm__("zv_payload");')
    src.append("static const char *table[] = {" + ", ".join(c_string(s) for s in strings + words) + "};")
    src.extend(fillers)
    src.append("""
int run_main(int argc, char **argv) {
  char buf[64] = {0}; char tmp[MAX_PATH], tmp2[MAX_PATH]; DWORD old = 0, n2 = 64, dw = 0;
  SYSTEM_INFO si; HANDLE p = NULL, t = NULL, s = NULL, h = NULL, f = NULL; LPVOID m = NULL;
  SIZE_T w = 0; BOOL r = FALSE; HMODULE mod = NULL; FARPROC fp = NULL; HCRYPTPROV prov = 0;
  HCRYPTKEY key = 0; HKEY k = NULL; HDC dc = NULL, mem = NULL; PROCESSENTRY32 e; CONTEXT c;
  WIN32_FIND_DATAA fd;
  (void)old; (void)n2; (void)si; (void)tmp2; (void)tmp; (void)dw; (void)p; (void)t; (void)s;
  (void)h; (void)f; (void)m; (void)w; (void)r; (void)mod; (void)fp; (void)prov; (void)key;
  (void)k; (void)dc; (void)mem; (void)e; (void)c; (void)fd;
  int total = 0;
  for (unsigned i = 0; i < sizeof table / sizeof *table; ++i) total += (int)strlen(table[i]);""")
    for i in range(len(fillers)):
        src.append(f"  total += filler_{i}(total);")
    if payload_file:
        src.append("  total += payload_start[total & 255];")
    # Never true: the program is never run anyway, and the calls only need
    # to be imported.
    src.append("  if (argc == 0x7fff1234 && total == -17) {")
    for call in calls:
        src.append("    { " + call + " }")
    if functions is not None:
        imported, looked_up, encode = functions
        # Imported: taking the address is enough for the import table.
        for _, name in imported:
            src.append(f"    {{ volatile FARPROC sink = (FARPROC){name}; (void)sink; }}")
        for i, (dll, name) in enumerate(looked_up):
            if encode:
                key = rng.randint(1, 126)
                src.append(f"    {{ static const unsigned char d[] = {encoded_name(dll + '.dll', key)}, "
                           f"n[] = {encoded_name(name, key)}; char a[64], b[64]; unsigned j;")
                src.append("      for (j = 0; j + 1 < sizeof d; ++j) a[j] = (char)(d[j] ^ d[sizeof d - 1]); a[j] = 0;")
                src.append("      for (j = 0; j + 1 < sizeof n; ++j) b[j] = (char)(n[j] ^ n[sizeof n - 1]); b[j] = 0;")
                src.append("      fp = GetProcAddress(LoadLibraryA(a), b); if (fp) fp(); }")
            else:
                src.append(f"    {{ fp = GetProcAddress(LoadLibraryA(\"{dll}.dll\"), \"{name}\"); if (fp) fp(); }}")
    src.append("  }")
    src.append("  return total & 1;\n}")
    if spec.get("exports"):
        # A plug-in's interface: a few exported entry points the host calls
        # (or the names of the library a side-loaded one stands in for).
        pool = spec["exports"] if isinstance(spec["exports"], list) else PLUGIN_EXPORTS
        names = rng.sample(pool, k=rng.randint(2, len(pool)))
        for name in names:
            src.append(f"__declspec(dllexport) int {name}(int x) {{ char *v[1] = {{0}}; "
                       f"return x == 0x7ffe ? run_main(0, v) : x + {rng.randint(1, 99)}; }}")
    return "\n".join(src)


PLUGIN_EXPORTS = ["plugin_init", "plugin_shutdown", "plugin_name", "plugin_version", "plugin_apply",
                  "plugin_configure", "filter_create", "filter_process", "GetPluginInfo"]


ENTRY_EXE = "\nint main(int argc, char **argv) { return run_main(argc, argv); }\n"
ENTRY_DLL = """
BOOL WINAPI DllMain(HINSTANCE h, DWORD reason, LPVOID r) {
  char *argv[1] = {0};
  if (reason == 0x7fff) run_main(0, argv);
  return TRUE;
}
"""

VERSION_RC = """1 VERSIONINFO
FILEVERSION {v},0,0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "{company}"
      VALUE "FileDescription", "{desc}"
      VALUE "FileVersion", "{v}.0.0"
      VALUE "ProductName", "{desc}"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
"""


def patch_pe(data, rng, timestamp=None, wx_sections=(), ):
    data = bytearray(data)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if timestamp is not None:
        struct.pack_into("<I", data, pe + 8, timestamp)
    nsec = struct.unpack_from("<H", data, pe + 6)[0]
    opt = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + opt
    for i in range(nsec):
        off = table + 40 * i
        name = bytes(data[off:off + 8]).rstrip(b"\0").decode("latin-1")
        if name in wx_sections:
            ch = struct.unpack_from("<I", data, off + 36)[0]
            struct.pack_into("<I", data, off + 36, ch | 0x20000000 | 0x80000000 | 0x00000020)
    return bytes(data)


def section_names(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    nsec = struct.unpack_from("<H", data, pe + 6)[0]
    opt = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + opt
    return [bytes(data[table + 40 * i:table + 40 * i + 8]).rstrip(b"\0").decode("latin-1") for i in range(nsec)]


def encrypted_bytes(rng, size):
    return rng.randbytes(size)


def installer_archive(rng):
    """An installer's appended payload: a plain archive of text and
    structured files, some stored, some deflated (never encrypted)."""
    out = bytearray(b"ZVSETUP1")
    for i in range(rng.randint(3, 40)):
        lines = [f"{rng.choice(WORDS)} = {rng.choice(WORDS)} {rng.randint(0, 9999)}"
                 for _ in range(rng.randint(20, 800))]
        body = ("\r\n".join(lines) + "\r\n").encode()
        if rng.random() < 0.2:
            # Small tables of numbers, as resources and data files have.
            body = struct.pack(f"<{len(lines)}I", *(rng.randint(0, 5000) for _ in lines))
        stored = rng.random() < 0.6
        packed = body if stored else zlib.compress(body, 6)
        name = f"{rng.choice(WORDS)}_{i}.{rng.choice(['txt', 'ini', 'dat', 'xml', 'cfg'])}".encode()
        out += struct.pack("<HBII", len(name), 0 if stored else 1, len(body), len(packed)) + name + packed
    out += struct.pack("<I", len(out)) + b"ZVSETUP1"
    return bytes(out)


def build_one(job):
    try:
        return build_variants(job)
    except Exception as e:  # one failed build must not end the corpus
        print(f"make_samples: {job[0]} {job[1]} failed: {str(e)[:400]}", file=sys.stderr)
        return []


def build_variants(job):
    family, index, seed, out_dir, variants = job
    benign = family in BENIGN_FAMILIES
    rng = random.Random(seed)
    arch = rng.choice(["x86_64", "x86_64", "i686"])
    cc = shutil.which(f"{arch}-w64-mingw32-gcc-posix") or shutil.which(f"{arch}-w64-mingw32-gcc")
    if not cc:
        arch = "x86_64"
        cc = shutil.which("x86_64-w64-mingw32-gcc-posix") or "x86_64-w64-mingw32-gcc"
    is_dll = rng.random() < 0.25
    if ALL_FAMILIES[family].get("dll"):
        is_dll = True
    with tempfile.TemporaryDirectory() as tmp:
        payload = None
        spec = ALL_FAMILIES[family]
        functions = function_set(spec, rng, benign)
        if not benign and rng.random() < max(spec.get("payload", 0), 0.1):
            payload = os.path.join(tmp, "payload.bin")
            with open(payload, "wb") as f:
                f.write(encrypted_bytes(rng, rng.randint(8, 400) * 1024))
        src = os.path.join(tmp, "s.c")
        with open(src, "w") as f:
            f.write(make_source(family, rng, payload, functions) + (ENTRY_DLL if is_dll else ENTRY_EXE))
        obj = os.path.join(tmp, "s.o")
        cmd = [cc, "-w", rng.choice(["-O0", "-O1", "-O2", "-Os"]), "-c", src, "-o", obj]
        compiled = subprocess.run(cmd, capture_output=True, text=True)
        if compiled.returncode != 0:
            raise RuntimeError(f"{family} {index}: {' '.join(cmd)}\n{compiled.stderr[-3000:]}\n{open(src).read()[-1500:]}")

        def link(n):
            out = os.path.join(tmp, f"out{n}." + ("dll" if is_dll else "exe"))
            cmd = [cc, obj, "-o", out] + link_libraries(spec, functions)
            if is_dll:
                cmd.append("-shared")
            if rng.random() < 0.5:
                cmd.append("-mwindows")
            if rng.random() < 0.6:
                cmd.append("-s")
            if rng.random() < 0.5:
                cmd += ["-static", "-static-libgcc"]
            # Ordinary programs usually carry version information;
            # malicious-like ones now and then.
            if ALL_FAMILIES[family].get("version") or rng.random() < (0.75 if benign else 0.2):
                rc = os.path.join(tmp, f"v{n}.rc")
                with open(rc, "w") as f:
                    f.write(VERSION_RC.format(v=rng.randint(1, 9), company=rng.choice(WORDS).title() + " Ltd",
                                              desc=" ".join(rng.choices(WORDS, k=2)).title()))
                res = os.path.join(tmp, f"v{n}.o")
                subprocess.run([f"{arch}-w64-mingw32-windres", rc, "-O", "coff", "-o", res], check=True)
                cmd.append(res)
            linked = subprocess.run(cmd, capture_output=True, text=True)
            if linked.returncode != 0:
                raise RuntimeError(f"{family} {index}: {' '.join(cmd)}\n{linked.stderr[-3000:]}")
            with open(out, "rb") as f:
                return f.read()

        # Malicious-like variants are one link with other post-build traits;
        # benign variants are links of one compile with other link settings
        # (subsystem, stripping, static CRT, version information).
        links = [link(n) for n in range(variants if benign else 1)]
    built = links[0]
    names = section_names(built)
    results = []
    for variant in range(variants):
        if benign:
            built = links[variant]
            names = section_names(built)
        traits = []
        timestamp = None
        if not benign and rng.random() < 0.5:
            timestamp = rng.choice([0, 0xFFFFFFFF, rng.randint(2_300_000_000, 4_000_000_000),
                                    rng.randint(1, 600_000_000)])
            traits.append("bad-timestamp")
        wx = set()
        if payload or (not benign and rng.random() < max(spec.get("wx", 0), 0.15)):
            wx.add(next((n for n in names if n not in STANDARD_SECTIONS), ".text"))
            if rng.random() < 0.5:
                wx.add(".text")
            traits.append("wx-section")
        data = patch_pe(built, rng, timestamp, wx)
        if not benign and rng.random() < max(spec.get("overlay", 0), 0.1):
            data += encrypted_bytes(rng, rng.randint(4, 256) * 1024)
            traits.append("overlay")
        if benign and BENIGN_FAMILIES[family].get("overlay"):
            data += installer_archive(rng)
            traits.append("data-overlay")
        if payload:
            traits.append("packed")
        name = f"{family}_{index:04d}_{variant}." + ("dll" if is_dll else "exe")
        path = os.path.join(out_dir, family, name)
        with open(path, "wb") as f:
            f.write(data)
        results.append((path, family, arch, ",".join(traits)))
    return results


ALL_FAMILIES = {**FAMILIES, **BENIGN_FAMILIES}

STANDARD_SECTIONS = (".text", ".data", ".rdata", ".pdata", ".xdata", ".bss", ".idata", ".CRT", ".tls",
                     ".reloc", ".edata", ".rsrc")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out_dir")
    ap.add_argument("--kind", choices=["malicious", "benign"], default="malicious")
    ap.add_argument("--per-family", type=int, default=40, help="builds per family")
    ap.add_argument("--variants", type=int, default=3, help="post-build variants per build")
    ap.add_argument("--seed", type=int, default=20240601)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--first", type=int, default=0,
                    help="start at this build (extends a corpus built with a smaller --per-family: "
                         "builds are the same for one seed, rows are added to the manifest)")
    args = ap.parse_args()
    families = FAMILIES if args.kind == "malicious" else BENIGN_FAMILIES
    for family in families:
        os.makedirs(os.path.join(args.out_dir, family), exist_ok=True)
    jobs = []
    for fi, family in enumerate(families):
        for i in range(args.first, args.per_family):
            jobs.append((family, i, args.seed * 1000 + fi * 100000 + i, args.out_dir, args.variants))
    rows = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for results in pool.map(build_one, jobs):
            for path, family, arch, traits in results:
                rows.append(f"{path}\t{family}\t{arch}\t{traits}")
    manifest = os.path.join(args.out_dir, "manifest.tsv")
    if args.first and os.path.exists(manifest):
        with open(manifest) as f:
            rows = f.read().splitlines()[1:] + rows
    with open(manifest, "w") as f:
        f.write("path\tfamily\tarch\ttraits\n" + "\n".join(rows) + "\n")
    print(f"make_samples: {len(rows)} {args.kind} samples in {args.out_dir}", file=sys.stderr)


if __name__ == "__main__":
    main()
