// The resource tree and the version information inside it.
#include <algorithm>

#include "engine/pe/pe_directories.h"

namespace zuvo::engine::pe {
namespace {

constexpr uint64_t kDirectoryHeaderSize = 16;
constexpr uint64_t kDirectoryEntrySize = 8;
constexpr uint64_t kDataEntrySize = 16;
// Levels are type 0, name 1 and language 2; nothing below the language level is read, which also
// bounds the recursion.
constexpr int kLanguageLevel = 2;
constexpr uint32_t kRtVersion = 16;

// State shared by the whole recursion of ReadDirectory.
struct TreeWalk {
  const Image& image;
  // RVA of the root directory; the offsets of subdirectories and data entries count from here.
  uint64_t base;
  size_t total_entries = 0;
  std::vector<uint64_t> path;  // directory RVAs from the root down
};

// Reads the directory at `rva` and, by recursion, what lies below it. An unreadable header or an
// exceeded cap gives nullopt; a bad entry just ends the loop, and the entries before it are
// returned.
std::optional<ResourceDirectory> ReadDirectory(TreeWalk& walk, uint64_t rva, int level) {
  auto header = walk.image.ReadExactAtRva(rva, kDirectoryHeaderSize);
  if (!header) return std::nullopt;
  ResourceDirectory dir;
  dir.Characteristics = *Read<uint32_t>(*header, 0);
  dir.TimeDateStamp = *Read<uint32_t>(*header, 4);
  dir.MajorVersion = *Read<uint16_t>(*header, 8);
  dir.MinorVersion = *Read<uint16_t>(*header, 10);
  // The number of named entries plus the number of entries with an id; the two kinds follow one
  // another in one array.
  size_t count = size_t{*Read<uint16_t>(*header, 12)} + *Read<uint16_t>(*header, 14);
  if (count > kMaxResourceDirectoryEntries) return std::nullopt;
  // Charged before the entries are read and not given back, so directories reached along several
  // routes still run into the overall cap.
  walk.total_entries += count;
  if (walk.total_entries > kMaxResourceEntries) return std::nullopt;

  // The early returns all lie above this push, so it is matched by the pop at the end and `path`
  // holds just the ancestors and this directory.
  walk.path.push_back(rva);
  for (size_t i = 0; i < count; ++i) {
    auto raw = walk.image.ReadExactAtRva(rva + kDirectoryHeaderSize + i * kDirectoryEntrySize,
                                         kDirectoryEntrySize);
    if (!raw) break;
    uint32_t name = *Read<uint32_t>(*raw, 0);
    uint32_t target = *Read<uint32_t>(*raw, 4);
    ResourceEntry entry;
    entry.named = (name & 0x80000000u) != 0;
    entry.id = entry.named ? 0 : name;
    entry.name_offset = name & 0x7FFFFFFFu;
    // The top bit tells a subdirectory from a data entry; the other 31 bits are the offset.
    if (target & 0x80000000u) {
      uint64_t sub = walk.base + (target & 0x7FFFFFFFu);
      if (std::find(walk.path.begin(), walk.path.end(), sub) != walk.path.end()) break;  // cycle
      // A subdirectory at the language level is not followed: its entry is kept with neither
      // directory nor data, so users must test both.
      if (level < kLanguageLevel) {
        auto child = ReadDirectory(walk, sub, level + 1);
        if (!child) break;
        entry.directory = std::make_unique<ResourceDirectory>(std::move(*child));
      }
    } else {
      auto data = walk.image.ReadExactAtRva(walk.base + target, kDataEntrySize);
      if (!data) break;
      // Unlike the offsets in the tree, the first field, OffsetToData, is an RVA, and
      // ReadVersionInfo uses it as such.
      entry.data = ResourceDataEntry{*Read<uint32_t>(*data, 0), *Read<uint32_t>(*data, 4),
                                     *Read<uint32_t>(*data, 8)};
    }
    dir.entries.push_back(std::move(entry));
  }
  walk.path.pop_back();
  return dir;
}

// UTF-16LE code units to UTF-8; a unit pair that is not a valid surrogate
// pair gives U+FFFD per unit. Counts code points as it goes.
void AppendUtf16(const uint8_t* units, size_t count, std::string* out, size_t* code_points) {
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(units[2 * i] | (units[2 * i + 1] << 8));
  };
  for (size_t i = 0; i < count; ++i) {
    uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i consumes
      // the second unit.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    // The ranges give 1 to 4 bytes of UTF-8; U+20AC, for example, becomes E2 82 AC.
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    ++*code_points;
  }
}

// One node of the version tree: wLength, wValueLength, wType, a
// NUL-terminated UTF-16 key, padding to 32 bits, the value, padding, then
// the children. Offsets are relative to the resource data; alignment is
// relative to its RVA, as the linker laid it out.
struct VersionBlock {
  size_t begin = 0;
  size_t end = 0;  // begin + wLength, cut at the parent's end
  uint16_t value_length = 0;
  uint16_t type = 0;
  std::string key;
  size_t value_at = 0;
};

struct VersionReader {
  Bytes data;
  uint64_t rva;

  // Rounds the absolute address up, not the offset: with rva 0x1002, offset 4 is address 0x1006,
  // rounded to 0x1008, which is offset 6.
  size_t Align(size_t offset) const {
    uint64_t absolute = rva + offset;
    return static_cast<size_t>(((absolute + 3) & ~uint64_t{3}) - rva);
  }

  // Counts the UTF-16 units before the NUL, up to `limit` bytes from `at`.
  size_t UnitsUntilNul(size_t at, size_t limit, bool* terminated) const {
    size_t units = 0;
    *terminated = false;
    // A unit is examined when both its bytes lie below `limit`, so callers must keep `limit`
    // within the data.
    while (at + 2 * units + 2 <= limit) {
      if (data[at + 2 * units] == 0 && data[at + 2 * units + 1] == 0) {
        *terminated = true;
        break;
      }
      ++units;
    }
    return units;
  }

  // Reads the node header and key at `at`. Fails when the 6 header bytes do not fit, the length is
  // smaller than that header, or the key has no NUL inside the block.
  std::optional<VersionBlock> Block(size_t at, size_t parent_end) const {
    if (at + 6 > parent_end) return std::nullopt;
    VersionBlock b;
    uint16_t length = *Read<uint16_t>(data, at);
    if (length < 6) return std::nullopt;
    b.begin = at;
    b.end = std::min(parent_end, at + length);
    b.value_length = *Read<uint16_t>(data, at + 2);
    b.type = *Read<uint16_t>(data, at + 4);
    bool terminated = false;
    size_t units = UnitsUntilNul(at + 6, b.end, &terminated);
    if (!terminated) return std::nullopt;
    size_t ignored = 0;
    AppendUtf16(data.data() + at + 6, units, &b.key, &ignored);
    // For the 15-unit key VS_VERSION_INFO at offset 0 this is 6 + 2 * 16 = 38, aligned to 40 when
    // rva is a multiple of 4. The result may lie past b.end, so users compare it with the end
    // before reading.
    b.value_at = Align(at + 6 + 2 * (units + 1));
    return b;
  }

  // Calls `visit` for each child of `parent` whose children start at `at`.
  template <typename Visit>
  void Children(size_t at, size_t end, Visit visit) const {
    while (at + 6 <= end) {
      auto child = Block(at, end);
      // A node that cannot be parsed ends the list, and the siblings after it are dropped.
      if (!child) break;
      visit(*child);
      // Steps by the stored length, not the cut one; if that leads past `end`, the loop condition
      // stops the walk.
      size_t next = Align(at + *Read<uint16_t>(data, at));
      if (next <= at) break;
      at = next;
    }
  }

  VersionString String(const VersionBlock& b) const {
    VersionString s;
    s.key = b.key;
    // wValueLength counts UTF-16 units with the NUL (some linkers count
    // bytes); the value ends at its NUL, at that count, or at the block end.
    size_t limit = std::min(b.end, b.value_at + 2 * size_t{b.value_length});
    if (b.value_at < limit) {
      bool terminated = false;
      size_t units = UnitsUntilNul(b.value_at, limit, &terminated);
      AppendUtf16(data.data() + b.value_at, units, &s.value, &s.value_code_points);
    }
    return s;
  }

  // Walks root, StringFileInfo, string tables and strings through nested Children calls. A result
  // can lack the fixed part or hold no tables; nullopt just means that the root is not a version
  // block.
  std::optional<VersionInfo> Parse() const {
    auto root = Block(0, data.size());
    if (!root || root->key != "VS_VERSION_INFO") return std::nullopt;
    VersionInfo info;
    constexpr size_t kFixedSize = 52;
    // Both the claimed length and the real room must cover the 13 dwords, or the reads below would
    // leave the block.
    if (root->value_length >= kFixedSize && root->value_at + kFixedSize <= root->end) {
      FixedFileInfo f;
      // Listed in the order in which the fields are stored; the index gives the offset.
      uint32_t* fields[] = {&f.Signature,     &f.StrucVersion,     &f.FileVersionMS,
                            &f.FileVersionLS, &f.ProductVersionMS, &f.ProductVersionLS,
                            &f.FileFlagsMask, &f.FileFlags,        &f.FileOS,
                            &f.FileType,      &f.FileSubtype,      &f.FileDateMS,
                            &f.FileDateLS};
      for (size_t i = 0; i < 13; ++i) *fields[i] = *Read<uint32_t>(data, root->value_at + 4 * i);
      info.fixed = f;
    }
    Children(Align(root->value_at + root->value_length), root->end, [&](const VersionBlock& block) {
      if (block.key != "StringFileInfo") return;  // VarFileInfo and others
      Children(Align(block.value_at + block.value_length), block.end,
               [&](const VersionBlock& table_block) {
                 StringTable table;
                 table.key = table_block.key;
                 // A table has no value of its own, so its strings start right where a value would
                 // be.
                 Children(table_block.value_at, table_block.end,
                          [&](const VersionBlock& string_block) {
                            table.strings.push_back(String(string_block));
                          });
                 info.string_tables.push_back(std::move(table));
               });
    });
    return info;
  }
};

}  // namespace

std::optional<ResourceDirectory> ReadResources(const Image& image) {
  const DataDirectory* dir = image.directory(kDirResource);
  if (!dir || dir->VirtualAddress == 0) return std::nullopt;
  // Each call starts with an empty path and a fresh entry count.
  TreeWalk walk{image, dir->VirtualAddress};
  return ReadDirectory(walk, dir->VirtualAddress, 0);
}

std::vector<VersionInfo> ReadVersionInfo(const Image& image, const ResourceDirectory& resources) {
  std::vector<VersionInfo> result;
  for (const ResourceEntry& type : resources.entries) {
    // Version data is expected at type, name and language depth; entries of another shape are
    // passed over.
    if (type.named || type.id != kRtVersion || !type.directory) continue;
    for (const ResourceEntry& name : type.directory->entries) {
      if (!name.directory) continue;
      for (const ResourceEntry& language : name.directory->entries) {
        if (!language.data) continue;
        // This can return fewer bytes than Size; the parser then works within what is there.
        auto bytes = image.ReadAtRva(language.data->OffsetToData, language.data->Size);
        if (!bytes || bytes->empty()) continue;
        // The RVA goes along because alignment inside the version tree depends on it.
        VersionReader reader{*bytes, language.data->OffsetToData};
        if (auto info = reader.Parse()) result.push_back(std::move(*info));
      }
    }
  }
  return result;
}

}  // namespace zuvo::engine::pe
