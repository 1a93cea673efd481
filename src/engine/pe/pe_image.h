// Our own reader of PE/COFF images (PE32 and PE32+), over a read-only byte
// view of the whole file. Every read is bounds-checked; nothing is copied
// except the small header structures.
#ifndef ZUVO_ENGINE_PE_PE_IMAGE_H_
#define ZUVO_ENGINE_PE_PE_IMAGE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pe/byte_view.h"

namespace zuvo::engine::pe {

inline constexpr uint16_t kMachineI386 = 0x014C;
inline constexpr uint16_t kMachineIa64 = 0x0200;
inline constexpr uint16_t kMachineAmd64 = 0x8664;
inline constexpr uint16_t kMachineArm64 = 0xAA64;
inline constexpr uint16_t kMagicPe32 = 0x10B;
inline constexpr uint16_t kMagicPe32Plus = 0x20B;
inline constexpr uint16_t kFileExecutableImage = 0x0002;
inline constexpr uint16_t kFileDll = 0x2000;

// Data-directory indexes.
enum Directory : int {
  kDirExport = 0,
  kDirImport = 1,
  kDirResource = 2,
  kDirException = 3,
  kDirSecurity = 4,
  kDirBaseReloc = 5,
  kDirDebug = 6,
  kDirTls = 9,
  kDirLoadConfig = 10,
};

// Limits against crafted images: a loader-valid image stays far below them.
inline constexpr size_t kMaxSections = 2048;
inline constexpr size_t kMaxDataDirectories = 16;

struct DosHeader {
  uint16_t e_magic = 0;
  uint32_t e_lfanew = 0;
};

struct FileHeader {
  uint16_t Machine = 0;
  uint16_t NumberOfSections = 0;
  uint32_t TimeDateStamp = 0;
  uint32_t PointerToSymbolTable = 0;
  uint32_t NumberOfSymbols = 0;
  uint16_t SizeOfOptionalHeader = 0;
  uint16_t Characteristics = 0;
};

struct DataDirectory {
  uint32_t VirtualAddress = 0;
  uint32_t Size = 0;
};

// PE32 and PE32+ share this shape; BaseOfData exists in PE32 only.
struct OptionalHeader {
  uint16_t Magic = 0;
  uint8_t MajorLinkerVersion = 0;
  uint8_t MinorLinkerVersion = 0;
  uint32_t SizeOfCode = 0;
  uint32_t SizeOfInitializedData = 0;
  uint32_t SizeOfUninitializedData = 0;
  uint32_t AddressOfEntryPoint = 0;
  uint32_t BaseOfCode = 0;
  uint32_t BaseOfData = 0;
  uint64_t ImageBase = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint16_t MajorOperatingSystemVersion = 0;
  uint16_t MinorOperatingSystemVersion = 0;
  uint16_t MajorImageVersion = 0;
  uint16_t MinorImageVersion = 0;
  uint16_t MajorSubsystemVersion = 0;
  uint16_t MinorSubsystemVersion = 0;
  uint32_t Win32VersionValue = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t CheckSum = 0;
  uint16_t Subsystem = 0;
  uint16_t DllCharacteristics = 0;
  uint64_t SizeOfStackReserve = 0;
  uint64_t SizeOfStackCommit = 0;
  uint64_t SizeOfHeapReserve = 0;
  uint64_t SizeOfHeapCommit = 0;
  uint32_t LoaderFlags = 0;
  uint32_t NumberOfRvaAndSizes = 0;
  // The entries present: NumberOfRvaAndSizes of them, at most 16, and only
  // those that start inside the file.
  std::vector<DataDirectory> DataDirectories;

  bool is_pe32_plus() const { return Magic == kMagicPe32Plus; }
};

struct Section {
  std::array<uint8_t, 8> Name{};
  uint32_t VirtualSize = 0;
  uint32_t VirtualAddress = 0;
  uint32_t SizeOfRawData = 0;
  uint32_t PointerToRawData = 0;
  uint32_t PointerToRelocations = 0;
  uint32_t PointerToLinenumbers = 0;
  uint16_t NumberOfRelocations = 0;
  uint16_t NumberOfLinenumbers = 0;
  uint32_t Characteristics = 0;

  // The name bytes without trailing NULs, as stored.
  std::string_view NameBytes() const;
};

class Image {
 public:
  // Reads the DOS, COFF and optional headers and the section table. Nullopt
  // when the DOS or PE signature is missing or the headers are truncated.
  static std::optional<Image> Parse(Bytes file);

  Bytes file() const { return file_; }
  const DosHeader& dos_header() const { return dos_; }
  const FileHeader& file_header() const { return coff_; }
  const std::optional<OptionalHeader>& optional_header() const { return optional_; }
  const std::vector<Section>& sections() const { return sections_; }
  // File offset of the optional header (just past the COFF header).
  uint64_t optional_header_offset() const { return optional_offset_; }
  // File offset just past the section table.
  uint64_t headers_end() const { return headers_end_; }

  bool is_pe32_plus() const { return optional_ && optional_->is_pe32_plus(); }
  bool IsExe() const;
  bool IsDll() const;

  // The data-directory entry, or null when the table lacks it.
  const DataDirectory* directory(int index) const;

  // A section's raw data: SizeOfRawData bytes from PointerToRawData, cut at
  // the end of the file.
  Bytes SectionData(const Section& section) const;

  // The file offset of an RVA, or nullopt when no byte of the file holds it.
  std::optional<uint64_t> RvaToOffset(uint64_t rva) const;

  // Up to `length` bytes that the file holds from `rva` on; shorter when the
  // section's raw data or the file ends first; nullopt when the RVA is not
  // backed by the file at all.
  std::optional<Bytes> ReadAtRva(uint64_t rva, uint64_t length) const;
  // Exactly `length` bytes or nullopt.
  std::optional<Bytes> ReadExactAtRva(uint64_t rva, uint64_t length) const;
  // A NUL-terminated byte string at an RVA, at most `max_length` bytes.
  std::optional<std::string_view> ReadCStringAtRva(uint64_t rva, uint64_t max_length) const;

  // Where data appended after the image begins, or nullopt when the file
  // ends with the image. See pe_image.cc for the rule.
  std::optional<uint64_t> OverlayStart() const;

 private:
  Image() = default;
  struct Span {  // a section as the RVA lookup sees it
    uint64_t va_begin = 0;
    uint64_t va_end = 0;
    uint64_t raw_offset = 0;  // aligned PointerToRawData
    uint64_t raw_end = 0;     // PointerToRawData + SizeOfRawData, as stored
  };
  const Span* FindSpan(uint64_t rva) const;

  Bytes file_;
  DosHeader dos_;
  FileHeader coff_;
  std::optional<OptionalHeader> optional_;
  uint64_t optional_offset_ = 0;
  uint64_t headers_end_ = 0;
  uint64_t header_block_end_ = 0;  // what is read for RVAs below the sections
  std::vector<Section> sections_;
  std::vector<Span> spans_;  // sorted by VirtualAddress
};

}  // namespace zuvo::engine::pe

#endif  // ZUVO_ENGINE_PE_PE_IMAGE_H_
