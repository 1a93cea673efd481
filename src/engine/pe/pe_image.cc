#include "engine/pe/pe_image.h"

#include <algorithm>

namespace zuvo::engine::pe {
namespace {

constexpr uint16_t kDosSignature = 0x5A4D;     // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint64_t kFileHeaderSize = 20;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kDataDirectorySize = 8;

// The loader rounds raw pointers down to 512-byte units once FileAlignment
// is at least that large, and places sections at SectionAlignment (or, below
// a page, FileAlignment) boundaries.
uint64_t AdjustRawPointer(uint64_t pointer, uint32_t file_alignment) {
  if (file_alignment < 0x200) return pointer;
  return pointer / 0x200 * 0x200;
}

uint64_t AdjustVirtualAddress(uint64_t va, uint32_t section_alignment, uint32_t file_alignment) {
  uint64_t alignment = section_alignment < 0x1000 ? file_alignment : section_alignment;
  if (alignment != 0 && va % alignment != 0) return va / alignment * alignment;
  return va;
}

OptionalHeader ReadOptionalHeader(Bytes file, uint64_t at) {
  OptionalHeader h;
  auto u8 = [&](uint64_t off) { return ReadOrZero<uint8_t>(file, at + off); };
  auto u16 = [&](uint64_t off) { return ReadOrZero<uint16_t>(file, at + off); };
  auto u32 = [&](uint64_t off) { return ReadOrZero<uint32_t>(file, at + off); };
  auto u64 = [&](uint64_t off) { return ReadOrZero<uint64_t>(file, at + off); };
  h.Magic = u16(0);
  const bool plus = h.Magic == kMagicPe32Plus;
  h.MajorLinkerVersion = u8(2);
  h.MinorLinkerVersion = u8(3);
  h.SizeOfCode = u32(4);
  h.SizeOfInitializedData = u32(8);
  h.SizeOfUninitializedData = u32(12);
  h.AddressOfEntryPoint = u32(16);
  h.BaseOfCode = u32(20);
  if (plus) {
    h.ImageBase = u64(24);
  } else {
    h.BaseOfData = u32(24);
    h.ImageBase = u32(28);
  }
  h.SectionAlignment = u32(32);
  h.FileAlignment = u32(36);
  h.MajorOperatingSystemVersion = u16(40);
  h.MinorOperatingSystemVersion = u16(42);
  h.MajorImageVersion = u16(44);
  h.MinorImageVersion = u16(46);
  h.MajorSubsystemVersion = u16(48);
  h.MinorSubsystemVersion = u16(50);
  h.Win32VersionValue = u32(52);
  h.SizeOfImage = u32(56);
  h.SizeOfHeaders = u32(60);
  h.CheckSum = u32(64);
  h.Subsystem = u16(68);
  h.DllCharacteristics = u16(70);
  uint64_t directories_at;
  if (plus) {
    h.SizeOfStackReserve = u64(72);
    h.SizeOfStackCommit = u64(80);
    h.SizeOfHeapReserve = u64(88);
    h.SizeOfHeapCommit = u64(96);
    h.LoaderFlags = u32(104);
    h.NumberOfRvaAndSizes = u32(108);
    directories_at = at + 112;
  } else {
    h.SizeOfStackReserve = u32(72);
    h.SizeOfStackCommit = u32(76);
    h.SizeOfHeapReserve = u32(80);
    h.SizeOfHeapCommit = u32(84);
    h.LoaderFlags = u32(88);
    h.NumberOfRvaAndSizes = u32(92);
    directories_at = at + 96;
  }
  // The table holds NumberOfRvaAndSizes entries, but no more than the 16
  // that are defined; an entry cut by the end of the file reads as zeros.
  uint64_t count = std::min<uint64_t>(h.NumberOfRvaAndSizes, kMaxDataDirectories);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t off = directories_at + i * kDataDirectorySize;
    if (off >= file.size()) break;
    h.DataDirectories.push_back(
        {ReadOrZero<uint32_t>(file, off), ReadOrZero<uint32_t>(file, off + 4)});
  }
  return h;
}

}  // namespace

std::string_view Section::NameBytes() const {
  size_t length = Name.size();
  while (length > 0 && Name[length - 1] == 0) --length;
  return {reinterpret_cast<const char*>(Name.data()), length};
}

std::optional<Image> Image::Parse(Bytes file) {
  Image image;
  image.file_ = file;
  auto magic = Read<uint16_t>(file, 0);
  auto lfanew = Read<uint32_t>(file, 0x3C);
  if (!magic || *magic != kDosSignature || !lfanew) return std::nullopt;
  image.dos_ = {*magic, *lfanew};

  const uint64_t nt = *lfanew;
  auto signature = Read<uint32_t>(file, nt);
  if (!signature || *signature != kPeSignature) return std::nullopt;
  const uint64_t coff = nt + 4;
  if (!InRange(coff, kFileHeaderSize, file.size())) return std::nullopt;
  FileHeader& fh = image.coff_;
  fh.Machine = *Read<uint16_t>(file, coff);
  fh.NumberOfSections = *Read<uint16_t>(file, coff + 2);
  fh.TimeDateStamp = *Read<uint32_t>(file, coff + 4);
  fh.PointerToSymbolTable = *Read<uint32_t>(file, coff + 8);
  fh.NumberOfSymbols = *Read<uint32_t>(file, coff + 12);
  fh.SizeOfOptionalHeader = *Read<uint16_t>(file, coff + 16);
  fh.Characteristics = *Read<uint16_t>(file, coff + 18);

  image.optional_offset_ = coff + kFileHeaderSize;
  // The loader reads the optional header at its fixed layout whatever
  // SizeOfOptionalHeader says; fields past the end of the file count as 0.
  if (fh.SizeOfOptionalHeader > 0 && InRange(image.optional_offset_, 2, file.size())) {
    image.optional_ = ReadOptionalHeader(file, image.optional_offset_);
  }

  const uint64_t table = image.optional_offset_ + fh.SizeOfOptionalHeader;
  const size_t declared = std::min<size_t>(fh.NumberOfSections, kMaxSections);
  image.sections_.reserve(declared);
  for (size_t i = 0; i < declared; ++i) {
    uint64_t at = table + i * kSectionHeaderSize;
    if (!InRange(at, kSectionHeaderSize, file.size())) break;  // truncated table
    Section s;
    std::copy_n(file.begin() + static_cast<ptrdiff_t>(at), 8, s.Name.begin());
    s.VirtualSize = *Read<uint32_t>(file, at + 8);
    s.VirtualAddress = *Read<uint32_t>(file, at + 12);
    s.SizeOfRawData = *Read<uint32_t>(file, at + 16);
    s.PointerToRawData = *Read<uint32_t>(file, at + 20);
    s.PointerToRelocations = *Read<uint32_t>(file, at + 24);
    s.PointerToLinenumbers = *Read<uint32_t>(file, at + 28);
    s.NumberOfRelocations = *Read<uint16_t>(file, at + 32);
    s.NumberOfLinenumbers = *Read<uint16_t>(file, at + 34);
    s.Characteristics = *Read<uint32_t>(file, at + 36);
    image.sections_.push_back(s);
  }
  image.headers_end_ = table + image.sections_.size() * kSectionHeaderSize;

  // RVAs below the first section's raw data read from the header block.
  const uint32_t fa = image.optional_ ? image.optional_->FileAlignment : 0;
  const uint32_t sa = image.optional_ ? image.optional_->SectionAlignment : 0;
  uint64_t header_block = table + uint64_t{fh.NumberOfSections} * kSectionHeaderSize;
  std::optional<uint64_t> lowest_raw;
  for (const Section& s : image.sections_) {
    if (s.PointerToRawData == 0) continue;
    uint64_t adjusted = AdjustRawPointer(s.PointerToRawData, fa);
    if (!lowest_raw || adjusted < *lowest_raw) lowest_raw = adjusted;
  }
  if (lowest_raw && *lowest_raw > header_block) header_block = *lowest_raw;
  image.header_block_end_ = std::min<uint64_t>(header_block, file.size());

  // The RVA lookup: sections by address; a section whose raw data is cut by
  // the end of the file spans its VirtualSize, others the larger of both
  // sizes, and none reaches into the next section.
  std::vector<const Section*> by_address;
  for (const Section& s : image.sections_) by_address.push_back(&s);
  std::stable_sort(by_address.begin(), by_address.end(), [](const Section* a, const Section* b) {
    return a->VirtualAddress < b->VirtualAddress;
  });
  for (size_t i = 0; i < by_address.size(); ++i) {
    const Section& s = *by_address[i];
    Span span;
    span.va_begin = AdjustVirtualAddress(s.VirtualAddress, sa, fa);
    span.raw_offset = AdjustRawPointer(s.PointerToRawData, fa);
    span.raw_end = uint64_t{s.PointerToRawData} + s.SizeOfRawData;
    bool cut = span.raw_offset > file.size() || file.size() - span.raw_offset < s.SizeOfRawData;
    uint64_t size = cut ? s.VirtualSize : std::max(s.SizeOfRawData, s.VirtualSize);
    if (i + 1 < by_address.size()) {
      uint64_t next = by_address[i + 1]->VirtualAddress;
      if (next > s.VirtualAddress && span.va_begin + size > next) size = next - span.va_begin;
    }
    span.va_end = span.va_begin + size;
    image.spans_.push_back(span);
  }
  return image;
}

bool Image::IsExe() const {
  return (coff_.Characteristics & kFileExecutableImage) && !(coff_.Characteristics & kFileDll);
}

bool Image::IsDll() const {
  return (coff_.Characteristics & kFileDll) != 0;
}

const DataDirectory* Image::directory(int index) const {
  if (!optional_ || index < 0 || static_cast<size_t>(index) >= optional_->DataDirectories.size()) {
    return nullptr;
  }
  return &optional_->DataDirectories[static_cast<size_t>(index)];
}

Bytes Image::SectionData(const Section& section) const {
  return Slice(file_, section.PointerToRawData, section.SizeOfRawData);
}

const Image::Span* Image::FindSpan(uint64_t rva) const {
  for (const Span& span : spans_) {
    if (span.va_begin <= rva && rva < span.va_end) return &span;
  }
  return nullptr;
}

std::optional<uint64_t> Image::RvaToOffset(uint64_t rva) const {
  if (const Span* span = FindSpan(rva)) return rva - span->va_begin + span->raw_offset;
  // Outside every section the RVA is taken as a file offset (headers, or
  // images whose data the loader maps from the first pages of the file).
  if (rva < file_.size()) return rva;
  return std::nullopt;
}

std::optional<Bytes> Image::ReadAtRva(uint64_t rva, uint64_t length) const {
  if (const Span* span = FindSpan(rva)) {
    uint64_t offset = rva - span->va_begin + span->raw_offset;
    uint64_t end = std::min(std::min(span->raw_end, uint64_t{file_.size()}),
                            length > UINT64_MAX - offset ? UINT64_MAX : offset + length);
    if (offset >= end) return Bytes{};
    return file_.subspan(static_cast<size_t>(offset), static_cast<size_t>(end - offset));
  }
  if (rva >= file_.size()) return std::nullopt;
  uint64_t limit = rva < header_block_end_ ? header_block_end_ : file_.size();
  return Slice(file_.first(static_cast<size_t>(limit)), rva, length);
}

std::optional<Bytes> Image::ReadExactAtRva(uint64_t rva, uint64_t length) const {
  auto bytes = ReadAtRva(rva, length);
  if (!bytes || bytes->size() != length) return std::nullopt;
  return bytes;
}

std::optional<std::string_view> Image::ReadCStringAtRva(uint64_t rva, uint64_t max_length) const {
  auto bytes = ReadAtRva(rva, max_length);
  if (!bytes) return std::nullopt;
  return CString(*bytes);
}

// The overlay starts at the furthest end, inside the file, of what the
// headers describe: the headers with the section table, the raw data of
// each section, each data directory (its RVA taken to the file), and the
// attribute certificate table, whose address is already a file offset, so a
// signature appended after the last section is part of the image and not an
// overlay. A range that runs past the end of the file (a damaged section or
// a directory with a bogus size) moves nothing. There is no overlay when
// that end is the end of the file.
std::optional<uint64_t> Image::OverlayStart() const {
  const uint64_t size = file_.size();
  uint64_t end = 0;
  auto consider = [&](uint64_t offset, uint64_t length) {
    if (offset > size || length > size - offset) return;
    end = std::max(end, offset + length);
  };
  consider(0, headers_end_);
  for (const Section& s : sections_) consider(s.PointerToRawData, s.SizeOfRawData);
  if (optional_) {
    const auto& dirs = optional_->DataDirectories;
    for (size_t i = 0; i < dirs.size(); ++i) {
      if (i == kDirSecurity) {
        if (dirs[i].VirtualAddress != 0 && dirs[i].Size != 0) {
          consider(dirs[i].VirtualAddress, dirs[i].Size);
        }
        continue;
      }
      if (auto offset = RvaToOffset(dirs[i].VirtualAddress)) consider(*offset, dirs[i].Size);
    }
  }
  if (end == 0 || end >= size) return std::nullopt;
  return end;
}

}  // namespace zuvo::engine::pe
