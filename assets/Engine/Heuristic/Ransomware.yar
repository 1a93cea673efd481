// Commands that destroy a machine's means of recovery, as ransomware runs
// them before encrypting: deleting shadow copies together with disabling
// boot recovery or deleting the backup catalogue.
rule Ransom_RecoveryDestruction_90
{
    strings:
        $vss1 = "vssadmin delete shadows" ascii wide nocase
        $vss2 = "vssadmin.exe delete shadows" ascii wide nocase
        $vss3 = "shadowcopy delete" ascii wide nocase
        $vss4 = "Win32_ShadowCopy" ascii wide nocase
        $boot1 = "recoveryenabled no" ascii wide nocase
        $boot2 = "bootstatuspolicy ignoreallfailures" ascii wide nocase
        $backup1 = "wbadmin delete catalog" ascii wide nocase
        $backup2 = "wbadmin delete systemstatebackup" ascii wide nocase
    condition:
        uint16(0) == 0x5A4D and any of ($vss*) and (any of ($boot*) or any of ($backup*))
}

// A ransom note and file-encryption calls in one program.
rule Ransom_NoteAndCrypto_80
{
    strings:
        $note1 = "YOUR FILES HAVE BEEN ENCRYPTED" ascii wide nocase
        $note2 = "files are encrypted" ascii wide nocase
        $note3 = "README_TO_DECRYPT" ascii wide nocase
        $note4 = "HOW_TO_DECRYPT" ascii wide nocase
        $pay1 = "bitcoin" ascii wide nocase
        $api1 = "CryptEncrypt" ascii
        $api2 = "BCryptEncrypt" ascii
    condition:
        uint16(0) == 0x5A4D and any of ($note*) and $pay1 and any of ($api*)
}
