import "pe"

// Writing code into another process and starting it there: allocation in a
// foreign process, a write into it and a way to run what was written.
rule Injector_RemoteThread_80
{
    condition:
        uint16(0) == 0x5A4D and
        pe.imports("kernel32.dll", "VirtualAllocEx") and
        pe.imports("kernel32.dll", "WriteProcessMemory") and
        (pe.imports("kernel32.dll", "CreateRemoteThread") or
         pe.imports("kernel32.dll", "QueueUserAPC") or
         (pe.imports("kernel32.dll", "SetThreadContext") and pe.imports("kernel32.dll", "ResumeThread")))
}

// Process hollowing names the unmapping call by text and rewrites a
// suspended thread's context.
rule Injector_Hollowing_80
{
    strings:
        $unmap1 = "NtUnmapViewOfSection" ascii wide
        $unmap2 = "ZwUnmapViewOfSection" ascii wide
    condition:
        uint16(0) == 0x5A4D and any of ($unmap*) and
        pe.imports("kernel32.dll", "WriteProcessMemory") and
        pe.imports("kernel32.dll", "SetThreadContext")
}
