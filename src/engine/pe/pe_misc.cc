// Debug, TLS and load-configuration directories, and the Rich header.
#include <algorithm>
#include <cstring>

#include "engine/pe/pe_directories.h"

namespace zuvo::engine::pe {
namespace {

constexpr uint64_t kDebugEntrySize = 28;
constexpr uint32_t kRich = 0x68636952;  // "Rich"
constexpr uint32_t kDanS = 0x536E6144;  // "DanS"
constexpr uint64_t kRichSearchStart = 0x80;
constexpr uint64_t kDosHeaderEnd = 0x40;

}  // namespace

std::optional<std::vector<DebugEntry>> ReadDebug(const Image& image) {
  const DataDirectory* dir = image.directory(kDirDebug);
  if (!dir || dir->VirtualAddress == 0) return std::nullopt;
  const uint64_t count = std::min<uint64_t>(dir->Size / kDebugEntrySize, kMaxDebugEntries);
  std::vector<DebugEntry> entries;
  for (uint64_t i = 0; i < count; ++i) {
    auto b = image.ReadExactAtRva(dir->VirtualAddress + i * kDebugEntrySize, kDebugEntrySize);
    if (!b) return std::nullopt;  // the table as a whole cannot be read
    DebugEntry e;
    e.Characteristics = *Read<uint32_t>(*b, 0);
    e.TimeDateStamp = *Read<uint32_t>(*b, 4);
    e.MajorVersion = *Read<uint16_t>(*b, 8);
    e.MinorVersion = *Read<uint16_t>(*b, 10);
    e.Type = *Read<uint32_t>(*b, 12);
    e.SizeOfData = *Read<uint32_t>(*b, 16);
    e.AddressOfRawData = *Read<uint32_t>(*b, 20);
    e.PointerToRawData = *Read<uint32_t>(*b, 24);
    entries.push_back(e);
  }
  return entries;
}

std::optional<TlsDirectory> ReadTls(const Image& image) {
  const DataDirectory* dir = image.directory(kDirTls);
  if (!dir || dir->VirtualAddress == 0) return std::nullopt;
  const bool plus = image.is_pe32_plus();
  auto b = image.ReadExactAtRva(dir->VirtualAddress, plus ? 40 : 24);
  if (!b) return std::nullopt;
  TlsDirectory t;
  if (plus) {
    t.StartAddressOfRawData = *Read<uint64_t>(*b, 0);
    t.EndAddressOfRawData = *Read<uint64_t>(*b, 8);
    t.AddressOfIndex = *Read<uint64_t>(*b, 16);
    t.AddressOfCallBacks = *Read<uint64_t>(*b, 24);
    t.SizeOfZeroFill = *Read<uint32_t>(*b, 32);
    t.Characteristics = *Read<uint32_t>(*b, 36);
  } else {
    t.StartAddressOfRawData = *Read<uint32_t>(*b, 0);
    t.EndAddressOfRawData = *Read<uint32_t>(*b, 4);
    t.AddressOfIndex = *Read<uint32_t>(*b, 8);
    t.AddressOfCallBacks = *Read<uint32_t>(*b, 12);
    t.SizeOfZeroFill = *Read<uint32_t>(*b, 16);
    t.Characteristics = *Read<uint32_t>(*b, 20);
  }
  return t;
}

std::optional<LoadConfig> ReadLoadConfig(const Image& image) {
  const DataDirectory* dir = image.directory(kDirLoadConfig);
  if (!dir || dir->VirtualAddress == 0 || !image.optional_header()) return std::nullopt;
  const uint16_t magic = image.optional_header()->Magic;
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) return std::nullopt;
  auto size_field = image.ReadExactAtRva(dir->VirtualAddress, 4);
  if (!size_field) return std::nullopt;
  LoadConfig c;
  c.Size = *Read<uint32_t>(*size_field, 0);
  // The structure grew with every Windows release; its first field says how
  // much of it this image has. Fields beyond that (or beyond the file) are 0.
  Bytes body = image.ReadAtRva(dir->VirtualAddress, c.Size).value_or(Bytes{});
  auto field = [&](uint64_t offset, uint64_t width) -> uint64_t {
    if (!InRange(offset, width, body.size())) return 0;
    return width == 8 ? *Read<uint64_t>(body, offset) : *Read<uint32_t>(body, offset);
  };
  if (magic == kMagicPe32Plus) {
    c.SecurityCookie = field(88, 8);
    c.SEHandlerTable = field(96, 8);
    c.SEHandlerCount = field(104, 8);
    c.GuardCFFunctionTable = field(128, 8);
    c.GuardCFFunctionCount = field(136, 8);
    c.GuardFlags = static_cast<uint32_t>(field(144, 4));
  } else {
    c.SecurityCookie = field(60, 4);
    c.SEHandlerTable = field(64, 4);
    c.SEHandlerCount = field(68, 4);
    c.GuardCFFunctionTable = field(80, 4);
    c.GuardCFFunctionCount = field(84, 4);
    c.GuardFlags = static_cast<uint32_t>(field(88, 4));
  }
  return c;
}

// The linker's Rich header sits between the DOS stub and the PE header:
// "DanS" and three zero dwords, then (tool id, use count) pairs, then
// "Rich" and the key, everything before "Rich" XORed with the key.
std::optional<RichHeader> ReadRichHeader(const Image& image) {
  Bytes file = image.file();
  const uint64_t limit = std::min<uint64_t>(image.optional_header_offset(), file.size());
  if (limit <= kRichSearchStart + 8) return std::nullopt;
  const uint8_t* begin = file.data() + kRichSearchStart;
  const uint8_t* end = file.data() + limit;
  static constexpr uint8_t kMarker[] = {'R', 'i', 'c', 'h'};
  const uint8_t* found = std::search(begin, end, std::begin(kMarker), std::end(kMarker));
  if (found == end) return std::nullopt;
  const uint64_t rich = static_cast<uint64_t>(found - file.data());
  if (rich % 4 != 0) return std::nullopt;
  auto key = Read<uint32_t>(file, rich + 4);
  if (!key) return std::nullopt;
  // The start marker is the nearest "DanS" before "Rich", not before the
  // end of the DOS header.
  std::optional<uint64_t> dans;
  for (uint64_t at = rich; at >= kDosHeaderEnd + 4;) {
    at -= 4;
    if (*Read<uint32_t>(file, at) == (kDanS ^ *key)) {
      dans = at;
      break;
    }
  }
  if (!dans || *dans + 16 > rich) return std::nullopt;
  for (uint64_t pad = 1; pad <= 3; ++pad) {
    if (*Read<uint32_t>(file, *dans + 4 * pad) != *key) return std::nullopt;
  }
  RichHeader header;
  header.offset = *dans;
  header.key = *key;
  for (uint64_t at = *dans + 16; at + 8 <= rich; at += 8) {
    header.records.emplace_back(*Read<uint32_t>(file, at) ^ *key,
                                *Read<uint32_t>(file, at + 4) ^ *key);
  }
  return header;
}

}  // namespace zuvo::engine::pe
