// Rules that split a corpus of benign PE files many ways, so that the two
// builds' libyara and modules (pe, math, hash, dotnet) are compared on more
// than the shipped rules' few matches. Not rules of the product.
import "pe"
import "math"
import "hash"
import "dotnet"

rule Parity_Many_Sections { condition: pe.number_of_sections > 6 }
rule Parity_Dll { condition: pe.characteristics & pe.DLL }
rule Parity_Amd64 { condition: pe.machine == pe.MACHINE_AMD64 }
rule Parity_Imports_VirtualAlloc { condition: pe.imports("kernel32.dll", "VirtualAlloc") }
rule Parity_Imports_Ntdll { condition: pe.imports(/ntdll\.dll/i, /.*/) }
rule Parity_Many_Exports { condition: pe.number_of_exports > 100 }
rule Parity_Exports_DllMain { condition: pe.exports("DllMain") or pe.exports("DllRegisterServer") }
rule Parity_Resources { condition: pe.number_of_resources > 3 }
rule Parity_Version_Info { condition: pe.version_info["CompanyName"] contains "Wine" }
rule Parity_Reloc_Section { condition: for any s in pe.sections : (s.name == ".reloc") }
rule Parity_Writable_Code {
  condition: for any s in pe.sections : (s.characteristics & pe.SECTION_MEM_EXECUTE and
                                         s.characteristics & pe.SECTION_MEM_WRITE)
}
rule Parity_Old_Timestamp { condition: pe.timestamp < 1262304000 }
rule Parity_Rich_Header { condition: pe.rich_signature.length > 0 }
rule Parity_Imphash { condition: pe.imphash() matches /^[0-7]/ }
rule Parity_Entropy_High { condition: math.entropy(0, filesize) > 6.5 }
rule Parity_Head_Md5 { condition: hash.md5(0, 512) matches /^[0-3]/ }
rule Parity_Head_Sha256 { condition: hash.sha256(0, 256) matches /[a-f]$/ }
rule Parity_Crc32 { condition: hash.crc32(0, 1024) & 1 == 1 }
rule Parity_Dotnet { condition: dotnet.number_of_streams > 0 }
rule Parity_Wide_Text { strings: $a = "wine" wide nocase condition: $a }
rule Parity_Regex { strings: $r = /[Cc]opyright \(c\) [0-9]{4}/ condition: $r }
rule Parity_Hex { strings: $h = { 48 83 EC ?? E8 [4] 48 } condition: #h > 3 }
rule Parity_Xor { strings: $x = "This program" xor(1-255) condition: $x }
