// The data directories and header extras that the feature extraction reads:
// imports, exports, resources with version information, debug, TLS, load
// configuration and the Rich header. Each reader returns nullopt when its
// structure is absent or cannot be read; names point into the file's bytes.
#ifndef ZUVO_ENGINE_PE_PE_DIRECTORIES_H_
#define ZUVO_ENGINE_PE_PE_DIRECTORIES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/pe/pe_image.h"

namespace zuvo::engine::pe {

// Limits against crafted tables; well-formed images stay far below them.
inline constexpr size_t kMaxImportDescriptors = 4096;
inline constexpr size_t kMaxImportedFunctions = 65536;  // over all descriptors
inline constexpr size_t kMaxExports = 65536;
inline constexpr size_t kMaxNameLength = 512;
inline constexpr size_t kMaxResourceEntries = 32768;  // over the whole tree
inline constexpr size_t kMaxResourceDirectoryEntries = 4096;
inline constexpr size_t kMaxDebugEntries = 4096;

struct ImportedFunction {
  bool by_ordinal = false;
  uint16_t ordinal = 0;  // when by_ordinal
  uint16_t hint = 0;
  std::string_view name;  // empty when by_ordinal
};

struct ImportDescriptor {
  uint32_t OriginalFirstThunk = 0;
  uint32_t TimeDateStamp = 0;
  uint32_t ForwarderChain = 0;
  uint32_t Name = 0;
  uint32_t FirstThunk = 0;
  std::string_view dll;  // the name bytes as stored
  std::vector<ImportedFunction> functions;
};

std::optional<std::vector<ImportDescriptor>> ReadImports(const Image& image);

struct ExportedSymbol {
  uint32_t ordinal = 0;   // Base + index
  uint32_t address = 0;   // RVA
  std::string_view name;  // empty for an export by ordinal only
  bool forwarded = false;
};

struct ExportDirectory {
  uint32_t Characteristics = 0;
  uint32_t TimeDateStamp = 0;
  uint32_t Name = 0;
  uint32_t Base = 0;
  uint32_t NumberOfFunctions = 0;
  uint32_t NumberOfNames = 0;
  uint32_t AddressOfFunctions = 0;
  uint32_t AddressOfNames = 0;
  uint32_t AddressOfNameOrdinals = 0;
  std::string_view dll;
  // Named exports first (in name-table order), then the functions exported
  // by ordinal only; slots whose address is 0 are not exports.
  std::vector<ExportedSymbol> symbols;
};

std::optional<ExportDirectory> ReadExports(const Image& image);

struct ResourceDataEntry {
  uint32_t OffsetToData = 0;  // an RVA
  uint32_t Size = 0;
  uint32_t CodePage = 0;
};

struct ResourceDirectory;

struct ResourceEntry {
  bool named = false;                            // the entry has a string name instead of an id
  uint32_t id = 0;                               // the numeric id (type, name or language)
  uint32_t name_offset = 0;                      // for named entries, from the tree's start
  std::unique_ptr<ResourceDirectory> directory;  // a subdirectory, or
  std::optional<ResourceDataEntry> data;         // a data entry
};

struct ResourceDirectory {
  uint32_t Characteristics = 0;
  uint32_t TimeDateStamp = 0;
  uint16_t MajorVersion = 0;
  uint16_t MinorVersion = 0;
  std::vector<ResourceEntry> entries;
};

// The type, name and language levels (deeper levels are not read). An
// entry that points back at a directory on its own path ends the walk of
// that directory.
std::optional<ResourceDirectory> ReadResources(const Image& image);

struct FixedFileInfo {
  uint32_t Signature = 0;
  uint32_t StrucVersion = 0;
  uint32_t FileVersionMS = 0;
  uint32_t FileVersionLS = 0;
  uint32_t ProductVersionMS = 0;
  uint32_t ProductVersionLS = 0;
  uint32_t FileFlagsMask = 0;
  uint32_t FileFlags = 0;
  uint32_t FileOS = 0;
  uint32_t FileType = 0;
  uint32_t FileSubtype = 0;
  uint32_t FileDateMS = 0;
  uint32_t FileDateLS = 0;
};

struct VersionString {
  std::string key;    // UTF-8
  std::string value;  // UTF-8, without the terminating NUL
  size_t value_code_points = 0;
};

struct StringTable {
  std::string key;  // language and code page, e.g. "040904b0"
  std::vector<VersionString> strings;
};

struct VersionInfo {
  std::optional<FixedFileInfo> fixed;
  std::vector<StringTable> string_tables;  // of every StringFileInfo block
};

// Every VS_VERSIONINFO found under the RT_VERSION entries of the tree.
std::vector<VersionInfo> ReadVersionInfo(const Image& image, const ResourceDirectory& resources);

struct DebugEntry {
  uint32_t Characteristics = 0;
  uint32_t TimeDateStamp = 0;
  uint16_t MajorVersion = 0;
  uint16_t MinorVersion = 0;
  uint32_t Type = 0;
  uint32_t SizeOfData = 0;
  uint32_t AddressOfRawData = 0;
  uint32_t PointerToRawData = 0;
};

std::optional<std::vector<DebugEntry>> ReadDebug(const Image& image);

struct TlsDirectory {
  uint64_t StartAddressOfRawData = 0;
  uint64_t EndAddressOfRawData = 0;
  uint64_t AddressOfIndex = 0;
  uint64_t AddressOfCallBacks = 0;
  uint32_t SizeOfZeroFill = 0;
  uint32_t Characteristics = 0;
};

std::optional<TlsDirectory> ReadTls(const Image& image);

// The fields that the features use. A field beyond the structure's own Size
// counts as 0.
struct LoadConfig {
  uint32_t Size = 0;
  uint64_t SecurityCookie = 0;
  uint64_t SEHandlerTable = 0;
  uint64_t SEHandlerCount = 0;
  uint64_t GuardCFFunctionTable = 0;
  uint64_t GuardCFFunctionCount = 0;
  uint32_t GuardFlags = 0;
};

std::optional<LoadConfig> ReadLoadConfig(const Image& image);

struct RichHeader {
  uint64_t offset = 0;                                 // of the "DanS" marker
  uint32_t key = 0;                                    // the XOR key (the checksum)
  std::vector<std::pair<uint32_t, uint32_t>> records;  // (tool id, use count), decoded
};

std::optional<RichHeader> ReadRichHeader(const Image& image);

}  // namespace zuvo::engine::pe

#endif  // ZUVO_ENGINE_PE_PE_DIRECTORIES_H_
