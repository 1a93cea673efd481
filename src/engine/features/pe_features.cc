// The PE structure features and the PE detail features, in catalogue order.
#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_set>

#include "engine/features/crc32.h"
#include "engine/features/feature_names.h"
#include "engine/features/features.h"
#include "engine/features/whole_file.h"
#include "engine/pe/pe_directories.h"

namespace zuvo::engine {
namespace {

namespace pe = zuvo::engine::pe;

// Turns a PE image into the ordered list of named numbers that make up the feature record.
// ExtractFeaturesFromBytes parses the bytes, reads the directories, obtains the whole-file byte
// statistics and then appends group after group, partly itself and partly through the Emit
// functions, which share one Emitter. The order of calls is the catalogue order, so moving one
// reorders the record. Values known late are appended as 0 and filled in by index. Structures that
// cannot be read mostly give zeros, but a few groups are left out entirely.
constexpr int64_t kTimestampFloor = 631152000;  // 1990-01-01 00:00:00 UTC
constexpr int64_t kFutureSlack = 2592000;       // 30 days
constexpr uint16_t kSubsystemNative = 1;
constexpr uint32_t kScnMemExecute = 0x20000000;
constexpr uint32_t kScnMemRead = 0x40000000;
constexpr uint32_t kScnMemWrite = 0x80000000;
constexpr uint32_t kRtIcon = 3;
constexpr uint32_t kRtRcData = 10;
constexpr uint32_t kExceptionEntrySize = 12;

// Appends features to a list it refers to but does not own, so the list must outlive it. It keeps
// no position of its own, which lets other code append to the same list between calls.
class Emitter {
 public:
  explicit Emitter(FeatureList& out) : out_(out) {}
  // `name` must be a literal or a name from Names().
  size_t Add(std::string_view name, double value) {
    out_.emplace_back(name, value);
    // An index stays valid when the list reallocates, where a pointer to the element would not.
    // Callers keep it for Set().
    return out_.size() - 1;
  }
  void Set(size_t index, double value) { out_[index].second = value; }

 private:
  FeatureList& out_;
};

// A double holds integers exactly up to 2^53; larger 64-bit header values are rounded.
double D(uint64_t value) {
  return static_cast<double>(value);
}

struct MinMaxMean {
  double max = 0.0, min = 0.0, sum = 0.0;
  size_t n = 0;
  void Add(double v) {
    // The first value sets both ends; a minimum starting at 0 would never rise to the smallest
    // real value, for example 512. With nothing added, the results stay 0.
    if (n == 0) {
      max = min = v;
    } else {
      max = std::max(max, v);
      min = std::min(min, v);
    }
    sum += v;
    ++n;
  }
  double mean() const { return n ? sum / static_cast<double>(n) : 0.0; }
};

// Imported names are ASCII: bytes of 0x80 and above are dropped.
std::string AsciiName(std::string_view bytes, bool lower) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // char may be signed, and then a byte such as 0xE9 would be negative and slip past the test
    // for 0x80. The explicit A to Z range keeps the result independent of the locale.
    auto b = static_cast<uint8_t>(ch);
    if (b >= 0x80) continue;
    if (lower && b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b - 'A' + 'a');
    out.push_back(static_cast<char>(b));
  }
  return out;
}

double RangeEntropy(pe::Bytes file, const WholeFileStats& stats, uint64_t offset, uint64_t length) {
  if (offset >= file.size() || length == 0) return 0.0;
  // The check above keeps this subtraction from wrapping. With a 1000-byte file, offset 900 and
  // length 500, the range is cut to 100 bytes, and the same 100 is the divisor for the counts.
  uint64_t cut = std::min<uint64_t>(length, file.size() - offset);
  return EntropyFromCounts(CountRange(file, &stats, offset, cut), cut);
}

// The part has to be a view into the same file buffer, since its offset is found by subtracting
// the pointers. Empty parts return first, as their pointer may be null.
double SpanEntropy(pe::Bytes file, const WholeFileStats& stats, pe::Bytes part) {
  if (part.empty()) return 0.0;
  return RangeEntropy(file, stats, static_cast<uint64_t>(part.data() - file.data()), part.size());
}

void EmitSections(const pe::Image& image, const WholeFileStats& stats, Emitter& e) {
  const FeatureNames& names = Names();
  const auto& sections = image.sections();
  const uint64_t fsize = image.file().size();
  MinMaxMean entropy, raw, virt;
  double executable = 0, writable = 0, readable = 0, exception = 0;
  // kCharFlags supplies the index into both arrays, so a flag added there needs a larger size
  // here.
  std::array<double, 7> flag_count{}, flag_entropy{};
  std::array<double, 50> buckets{};
  for (const pe::Section& s : sections) {
    buckets[Crc32(s.NameBytes()) % 50] += 1.0;
    double h = SpanEntropy(image.file(), stats, image.SectionData(s));
    entropy.Add(h);
    raw.Add(D(s.SizeOfRawData));
    virt.Add(D(s.VirtualSize));
    if (s.Characteristics & kScnMemExecute) ++executable;
    if (s.Characteristics & kScnMemWrite) ++writable;
    if (s.Characteristics & kScnMemRead) ++readable;
    // Widened to 64 bits because a 32-bit sum could wrap: 0xFFFFFE00 + 0x400 would come out as
    // 0x200 and look in range. Data ending exactly at the end of the file is not an exception.
    if (uint64_t{s.PointerToRawData} + s.SizeOfRawData > fsize) exception = 1.0;
    for (size_t i = 0; i < kCharFlags.size(); ++i) {
      if (s.Characteristics & kCharFlags[i]) {
        flag_count[i] += 1.0;
        flag_entropy[i] += h;
      }
    }
  }
  e.Add("SectionCount", D(sections.size()));
  e.Add("SectionMaxEntropy", entropy.max);
  e.Add("SectionMinEntropy", entropy.min);
  e.Add("SectionMeanEntropy", entropy.mean());
  e.Add("SectionMaxRawSize", raw.max);
  e.Add("SectionMinRawSize", raw.min);
  e.Add("SectionMeanRawSize", raw.mean());
  e.Add("SectionMaxVSize", virt.max);
  e.Add("SectionMinVSize", virt.min);
  e.Add("SectionMeanVSize", virt.mean());
  e.Add("ExecutableSections", executable);
  e.Add("WritableSections", writable);
  e.Add("ReadableSections", readable);
  e.Add("SectionException", exception);
  for (size_t i = 0; i < kCharFlags.size(); ++i) e.Add(names.char_count[i], flag_count[i]);
  // A second loop, because the catalogue lists the seven counts before the seven means. A flag
  // that no section carries would divide 0 by 0, so it gets 0.
  for (size_t i = 0; i < kCharFlags.size(); ++i) {
    e.Add(names.char_entropy[i], flag_count[i] > 0 ? flag_entropy[i] / flag_count[i] : 0.0);
  }
  for (size_t i = 0; i < buckets.size(); ++i) e.Add(names.section_hash[i], buckets[i]);
}

void EmitOverlay(const pe::Image& image, const WholeFileStats& stats, Emitter& e) {
  const uint64_t fsize = image.file().size();
  double has = 0, size = 0, ratio = 0, entropy = 0;
  auto start = image.OverlayStart();
  // A start that is missing, 0 or at the end of the file leaves the four values at 0.
  if (start && *start != 0 && *start < fsize) {
    uint64_t length = fsize - *start;
    has = 1.0;
    size = D(length);
    ratio = D(length) / D(fsize);
    entropy = RangeEntropy(image.file(), stats, *start, length);
  }
  e.Add("HasOverlay", has);
  e.Add("OverlaySize", size);
  e.Add("OverlayRatio", ratio);
  e.Add("OverlayEntropy", entropy);
}

void EmitRichHeader(const pe::Image& image, Emitter& e) {
  auto rich = pe::ReadRichHeader(image);
  bool present = rich && !rich->records.empty();
  e.Add("HasRichHeader", present ? 1.0 : 0.0);
  e.Add("RichHeaderCount", present ? D(rich->records.size()) : 0.0);
}

void EmitEntryPoint(const pe::Image& image, Emitter& e) {
  double index = -1.0, executable = 0.0, last = 0.0;
  const auto& sections = image.sections();
  if (image.optional_header() && !sections.empty()) {
    const uint64_t ep = image.optional_header()->AddressOfEntryPoint;
    for (size_t i = 0; i < sections.size(); ++i) {
      const pe::Section& s = sections[i];
      // The range is measured in virtual size and excludes its end: 0x1000 with size 64 covers up
      // to 0x103F. If sections overlap, the first match wins. The 64-bit sum does not wrap for a
      // section near 4 GiB.
      if (s.VirtualAddress <= ep && ep < uint64_t{s.VirtualAddress} + s.VirtualSize) {
        index = D(i);
        executable = (s.Characteristics & kScnMemExecute) ? 1.0 : 0.0;
        last = i + 1 == sections.size() ? 1.0 : 0.0;
        break;
      }
    }
  }
  e.Add("EntryPointSectionIndex", index);
  e.Add("EntryPointInExecutable", executable);
  e.Add("EntryPointInLastSection", last);
}

void EmitResources(const pe::Image& image, const WholeFileStats& stats,
                   const std::optional<pe::ResourceDirectory>& tree, Emitter& e) {
  MinMaxMean entropy;
  std::set<uint32_t> languages;
  double rcdata = 0;
  if (tree) {
    for (const pe::ResourceEntry& type : tree->entries) {
      if (!type.named && type.id == kRtRcData && type.directory) {
        rcdata += D(type.directory->entries.size());
      }
    }
    for (const pe::ResourceEntry& type : tree->entries) {
      if (!type.directory) continue;
      for (const pe::ResourceEntry& name : type.directory->entries) {
        if (!name.directory) continue;
        for (const pe::ResourceEntry& language : name.directory->entries) {
          // Recorded before the data is looked at, so a language counts even when its resource
          // lies outside the file.
          if (!language.named) languages.insert(language.id);
          if (!language.data) continue;
          auto bytes = image.ReadAtRva(language.data->OffsetToData, language.data->Size);
          if (!bytes) continue;  // not backed by the file
          // An empty resource adds an entropy of 0 and lowers the mean, whereas one that could not
          // be read adds nothing.
          entropy.Add(SpanEntropy(image.file(), stats, *bytes));
        }
      }
    }
  }
  e.Add("ResourceMaxEntropy", entropy.max);
  e.Add("ResourceMinEntropy", entropy.min);
  e.Add("ResourceMeanEntropy", entropy.mean());
  e.Add("ResourceLangCount", D(languages.size()));
  e.Add("ResourceRCDataCount", rcdata);
}

void EmitLoadConfig(const pe::Image& image, Emitter& e) {
  auto config = pe::ReadLoadConfig(image);
  e.Add("HasLoadConfig", config ? 1.0 : 0.0);
  e.Add("HasCFG", config && config->GuardCFFunctionTable != 0 ? 1.0 : 0.0);
  e.Add("HasSEHTable", config && config->SEHandlerTable != 0 ? 1.0 : 0.0);
}

void EmitSecurity(const pe::Image& image, Emitter& e) {
  double has = 0, count = 0;
  const pe::DataDirectory* dir = image.directory(pe::kDirSecurity);
  if (dir && dir->Size != 0 && dir->VirtualAddress != 0) {
    // Set before the bounds check, so a directory that points past the end of the file reports a
    // signature with a count of 0.
    has = 1.0;
    // The certificate table's address is a file offset.
    const uint64_t fsize = image.file().size();
    const uint64_t begin = dir->VirtualAddress;
    const uint64_t end = begin + dir->Size;
    if (end <= fsize) {
      uint64_t at = begin;
      while (end - at >= 8) {
        // The table ends within the file and at least eight bytes of it remain, so this read
        // succeeds and its result is dereferenced unchecked.
        uint32_t length = *pe::Read<uint32_t>(image.file(), at);
        // The length includes the 8-byte header. Stopping here also guarantees progress: a length
        // of 0 would otherwise repeat the same entry forever.
        if (length < 8) break;
        count += 1.0;
        // Entries start on 8-byte boundaries, so 0x10A3 advances by 0x10A8. Rounding can step past
        // the end; leaving the loop then keeps end - at from wrapping to a huge number.
        at += (uint64_t{length} + 7) / 8 * 8;
        if (at >= end) break;
      }
    }
  }
  e.Add("HasSignature", has);
  e.Add("SignatureCount", count);
}

}  // namespace

std::optional<FeatureRecord> ExtractFeaturesFromBytes(
    std::span<const uint8_t> bytes, bool trusted, int64_t now,
    const std::function<void(size_t, size_t)>& release, const WholeFileStats* whole_file) {
  if (bytes.empty() || bytes.size() > kMaxFeatureFileSize) return std::nullopt;
  auto parsed = pe::Image::Parse(bytes);
  if (!parsed) return std::nullopt;
  const pe::Image& image = *parsed;
  const FeatureNames& names = Names();

  // Directories that cannot be read count as absent.
  auto imports = pe::ReadImports(image);
  auto exports = pe::ReadExports(image);
  auto resources = pe::ReadResources(image);
  std::vector<pe::VersionInfo> versions;
  if (resources) versions = pe::ReadVersionInfo(image, *resources);
  auto debug = pe::ReadDebug(image);
  auto tls = pe::ReadTls(image);

  // The pass may have run already, alongside the content hash.
  std::optional<WholeFileStats> scanned;
  // A pass handed in is used if its size matches the input; otherwise it is ignored and the bytes
  // are scanned here. The reference below has an object in both cases: either scanned is filled or
  // whole_file is not null.
  if (!whole_file || whole_file->size != bytes.size()) scanned = ScanWholeFile(bytes, release);
  const WholeFileStats& stats = scanned ? *scanned : *whole_file;

  FeatureRecord record;
  record.base.reserve(820);
  Emitter e(record.base);
  const pe::FileHeader& fh = image.file_header();
  const uint64_t fsize = bytes.size();

  e.Add("TrustSigned", trusted ? 1.0 : 0.0);
  e.Add("FileEntropy", EntropyFromCounts(stats.counts, fsize));
  e.Add("FileSize", D(fsize));
  e.Add("Machine", fh.Machine);
  e.Add("NumberOfSections", fh.NumberOfSections);
  e.Add("TimeDateStamp", fh.TimeDateStamp);
  e.Add("PointerToSymbolTable", fh.PointerToSymbolTable);
  e.Add("NumberOfSymbols", fh.NumberOfSymbols);
  e.Add("SizeOfOptionalHeader", fh.SizeOfOptionalHeader);
  e.Add("Characteristics", fh.Characteristics);
  const int64_t stamp = fh.TimeDateStamp;
  e.Add("HasInvalidTimestamp", stamp < kTimestampFloor || stamp > now + kFutureSlack ? 1.0 : 0.0);
  e.Add("FileTimeException", stamp == 0 ? 1.0 : 0.0);
  const bool is64 = fh.Machine == pe::kMachineAmd64 || fh.Machine == pe::kMachineArm64 ||
                    fh.Machine == pe::kMachineIa64;
  e.Add("Is64Bit", is64 ? 1.0 : 0.0);
  e.Add("IsExe", image.IsExe() ? 1.0 : 0.0);
  e.Add("IsDll", image.IsDll() ? 1.0 : 0.0);
  // Its place in the catalogue comes before the optional header is looked at, so 0 is written now
  // and replaced below.
  const size_t exception_count = e.Add("ExceptionCount", 0.0);

  // Without an optional header the names from Magic to the last directory are left out, not set to
  // 0.
  if (const auto& oh = image.optional_header()) {
    e.Add("Magic", oh->Magic);
    e.Add("MajorLinkerVersion", oh->MajorLinkerVersion);
    e.Add("MinorLinkerVersion", oh->MinorLinkerVersion);
    e.Add("SizeOfCode", oh->SizeOfCode);
    e.Add("SizeOfInitializedData", oh->SizeOfInitializedData);
    e.Add("SizeOfUninitializedData", oh->SizeOfUninitializedData);
    e.Add("AddressOfEntryPoint", oh->AddressOfEntryPoint);
    e.Add("BaseOfCode", oh->BaseOfCode);
    e.Add("ImageBase", D(oh->ImageBase));
    e.Add("SectionAlignment", oh->SectionAlignment);
    e.Add("FileAlignment", oh->FileAlignment);
    e.Add("MajorOperatingSystemVersion", oh->MajorOperatingSystemVersion);
    e.Add("MinorOperatingSystemVersion", oh->MinorOperatingSystemVersion);
    e.Add("MajorImageVersion", oh->MajorImageVersion);
    e.Add("MinorImageVersion", oh->MinorImageVersion);
    e.Add("MajorSubsystemVersion", oh->MajorSubsystemVersion);
    e.Add("MinorSubsystemVersion", oh->MinorSubsystemVersion);
    e.Add("SizeOfImage", oh->SizeOfImage);
    e.Add("SizeOfHeaders", oh->SizeOfHeaders);
    e.Add("CheckSum", oh->CheckSum);
    e.Add("Subsystem", oh->Subsystem);
    e.Add("DllCharacteristics", oh->DllCharacteristics);
    e.Add("SizeOfStackReserve", D(oh->SizeOfStackReserve));
    e.Add("SizeOfStackCommit", D(oh->SizeOfStackCommit));
    e.Add("SizeOfHeapReserve", D(oh->SizeOfHeapReserve));
    e.Add("SizeOfHeapCommit", D(oh->SizeOfHeapCommit));
    e.Add("LoaderFlags", oh->LoaderFlags);
    e.Add("NumberOfRvaAndSizes", oh->NumberOfRvaAndSizes);
    e.Add("IsDriver", oh->Subsystem == kSubsystemNative ? 1.0 : 0.0);
    for (size_t i = 0; i < oh->DataDirectories.size(); ++i) {
      e.Add(names.directory_size[i], oh->DataDirectories[i].Size);
      e.Add(names.directory_va[i], oh->DataDirectories[i].VirtualAddress);
    }
    // The divisor is x64's entry size, used for ARM64 as well.
    if (const pe::DataDirectory* ex = image.directory(pe::kDirException); ex && ex->Size > 0) {
      bool counted = fh.Machine == pe::kMachineAmd64 || fh.Machine == pe::kMachineArm64;
      e.Set(exception_count, counted ? D(ex->Size / kExceptionEntrySize) : 0.0);
    }
  }

  EmitSections(image, stats, e);

  size_t version_index[std::size(kVersionKeys)];
  for (size_t i = 0; i < std::size(kVersionKeys); ++i) {
    // The names go in first with 0, so their order does not depend on the order in the file and
    // missing strings still have a value.
    version_index[i] = e.Add(names.version_length[i], 0.0);
  }
  for (const pe::VersionInfo& info : versions) {
    for (const pe::StringTable& table : info.string_tables) {
      for (const pe::VersionString& s : table.strings) {
        for (size_t i = 0; i < std::size(kVersionKeys); ++i) {
          // Runs again for repeated keys, so the last occurrence across the version resources and
          // their string tables wins.
          if (s.key == kVersionKeys[i]) e.Set(version_index[i], D(s.value_code_points));
        }
      }
    }
  }

  if (tls && tls->AddressOfCallBacks != 0) e.Add("HasTlsCallbacks", 1.0);

  for (const pe::VersionInfo& info : versions) {
    if (!info.fixed) continue;
    const uint32_t flags = info.fixed->FileFlags;
    e.Add("IsDebug", (flags & 0x01) ? 1.0 : 0.0);
    e.Add("IsPreRelease", (flags & 0x02) ? 1.0 : 0.0);
    e.Add("IsPatched", (flags & 0x04) ? 1.0 : 0.0);
    e.Add("IsPrivateBuild", (flags & 0x08) ? 1.0 : 0.0);
    e.Add("IsSpecialBuild", (flags & 0x20) ? 1.0 : 0.0);
    // The first version resource with a fixed block decides; going on could add the five names
    // twice. Without such a block they are left out.
    break;
  }

  uint64_t function_count = 0;
  if (imports) {
    std::unordered_set<std::string> seen_dlls, seen_apis;
    for (const pe::ImportDescriptor& d : *imports) {
      function_count += d.functions.size();
      if (!d.dll.empty()) {
        std::string dll = AsciiName(d.dll, /*lower=*/true);
        // insert copies the name and tells whether it was new, so the original can then be moved
        // into the list. A name made up entirely of non-ASCII bytes comes out empty and is
        // dropped.
        if (!dll.empty() && seen_dlls.insert(dll).second) record.dlls.push_back(std::move(dll));
      }
      for (const pe::ImportedFunction& f : d.functions) {
        if (f.by_ordinal || f.name.empty()) continue;
        std::string api = AsciiName(f.name, /*lower=*/false);
        if (!api.empty() && seen_apis.insert(api).second) record.apis.push_back(std::move(api));
      }
    }
  }
  e.Add("ImportCount", imports ? D(imports->size()) : 0.0);
  e.Add("ImportFunctionCount", D(function_count));
  e.Add("ExportCount", exports ? D(exports->symbols.size()) : 0.0);
  double icons = 0;
  if (resources) {
    for (const pe::ResourceEntry& type : resources->entries) {
      if (!type.named && type.id == kRtIcon && type.directory) {
        icons += D(type.directory->entries.size());
      }
    }
  }
  e.Add("IconCount", icons);
  e.Add("DebugCount", debug ? D(debug->size()) : 0.0);

  AppendStringFeatures(stats, record.base);
  AppendHistogramFeatures(stats, record.base);

  EmitOverlay(image, stats, e);
  EmitRichHeader(image, e);
  EmitEntryPoint(image, e);
  EmitResources(image, stats, resources, e);
  EmitLoadConfig(image, e);
  EmitSecurity(image, e);

  // Comes last so that it also covers values filled in by Set() and those appended without the
  // Emitter.
  for (auto& [name, value] : record.base) value = SafeFloat(value);
  return record;
}

}  // namespace zuvo::engine
