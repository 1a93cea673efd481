// The standard anti-malware test file (68 bytes, optionally followed by
// white space), as every scanner is expected to report it.
rule Eicar_TestFile_100
{
    strings:
        $eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
    condition:
        $eicar at 0 and filesize < 128
}
