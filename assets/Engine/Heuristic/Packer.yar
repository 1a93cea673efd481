import "math"
import "pe"

// Section names left by executable packers and protectors. Packed programs
// are not always malicious, hence the middle level.
rule Packer_SectionName_60
{
    condition:
        uint16(0) == 0x5A4D and
        for any i in (0 .. pe.number_of_sections - 1) : (
            pe.sections[i].name == "UPX0" or pe.sections[i].name == "UPX1" or
            pe.sections[i].name == ".aspack" or pe.sections[i].name == ".adata" or
            pe.sections[i].name == ".petite" or pe.sections[i].name == ".nsp0" or
            pe.sections[i].name == ".nsp1" or pe.sections[i].name == ".enigma1" or
            pe.sections[i].name == ".enigma2" or pe.sections[i].name == ".vmp0" or
            pe.sections[i].name == ".vmp1" or pe.sections[i].name == ".themida" or
            pe.sections[i].name == ".packed" or pe.sections[i].name == "MPRESS1"
        )
}

// A section that is both writable and executable and holds data close to
// random: the usual shape of a self-decrypting payload.
rule Packer_WritableExecutableEncrypted_70
{
    condition:
        uint16(0) == 0x5A4D and
        for any i in (0 .. pe.number_of_sections - 1) : (
            (pe.sections[i].characteristics & pe.SECTION_MEM_WRITE) != 0 and
            (pe.sections[i].characteristics & pe.SECTION_MEM_EXECUTE) != 0 and
            pe.sections[i].raw_data_size > 4096 and
            math.entropy(pe.sections[i].raw_data_offset, pe.sections[i].raw_data_size) > 7.2
        )
}
