#include "engine/capabilities/capabilities.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/json.h"
#include "engine/capabilities/byte_masks.h"
#include "engine/capabilities/code_scan.h"
#include "engine/capabilities/text_matcher.h"
#include "engine/pe/pe_directories.h"
#include "engine/pe/pe_image.h"
#include "platform/filesystem.h"

namespace zuvo::engine {
namespace {

constexpr size_t kMinNameLength = 4;   // shorter runs are not names
constexpr size_t kMaxNameLength = 64;  // nor longer ones
constexpr size_t kMinEncodedName = 8;  // XOR-encoded names: fewer would match noise
// Bytes searched for XOR-encoded names, over the data sections.
constexpr uint64_t kMaxEncodedScanBytes = 8u << 20;
constexpr double kPackedEntropy = 7.2;
constexpr int kRuntimeResolutionNames = 3;
constexpr size_t kMaxEvidencePerCondition = 4;
constexpr uint32_t kCodeSection = 0x20000020;  // executable, or holding code
// Relocations and debug information: never loaded, never names or texts.
constexpr uint32_t kDiscardable = 0x02000000;

// The Go tool chain's mark in every binary it links.
constexpr std::string_view kGoBuildId = "Go build ID: \"";

// "{0f87369f-a4e5-4cfc-bd3e-73e6154572dd}" as a GUID is laid out in memory:
// the first three fields little-endian, the last eight bytes in order.
std::optional<std::array<uint8_t, 16>> GuidBytes(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::string hex;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash != (c == '-')) return std::nullopt;
    if (dash) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex += c;
  }
  std::array<uint8_t, 16> in_order;
  for (size_t i = 0; i < 16; ++i) {
    in_order[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  std::array<uint8_t, 16> out = in_order;
  std::reverse(out.begin(), out.begin() + 4);
  std::reverse(out.begin() + 4, out.begin() + 6);
  std::reverse(out.begin() + 6, out.begin() + 8);
  return out;
}

enum Fact { kFactPacked, kFactRuntimeResolution, kFactEncodedNames, kFactCount };

std::optional<Fact> FactNamed(std::string_view name) {
  if (name == "packed") return kFactPacked;
  if (name == "runtime_resolution") return kFactRuntimeResolution;
  if (name == "encoded_names") return kFactEncodedNames;
  return std::nullopt;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

std::string_view NameSourceName(NameSource source) {
  switch (source) {
    case NameSource::kImport:
      return "import";
    case NameSource::kOrdinal:
      return "ordinal";
    case NameSource::kRuntime:
      return "runtime";
    case NameSource::kPInvoke:
      return "pinvoke";
    case NameSource::kGoName:
      return "go";
    case NameSource::kEncoded:
      return "encoded";
    case NameSource::kStack:
      return "stack";
  }
  return "unknown";
}

struct CapabilityRules::Data {
  struct Condition {
    std::vector<int> apis;
    bool hidden = false;
    std::vector<int> strings;
    std::vector<int> facts;
  };
  struct Rule {
    std::string id;
    std::string message;
    std::string text;
    struct Alternative {
      std::vector<Condition> conditions;
      // Confirmed only when one call of a function of each function
      // condition lies within this many bytes of the others (the same
      // routine, near enough); 0: anywhere.
      uint32_t calls_within = 0;
    };
    std::vector<Alternative> alternatives;
  };
  std::vector<Rule> rules;
  std::map<std::string, Summary, std::less<>> summaries;
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::vector<std::string> api_names;  // by api index, as the rules write them
  std::unordered_map<std::string, int, NameHash, std::equal_to<>> api_index;
  std::unordered_set<std::string, NameHash, std::equal_to<>> resolvers;
  std::vector<std::string> strings;          // rule texts in lower case, by index
  std::vector<std::string> string_spelling;  // as the rules write them
  std::unique_ptr<TextMatcher> string_matcher;
  std::unique_ptr<TextMatcher> name_matcher;  // api names inside longer runs (Go)
  // Rule texts that are a braced GUID, also sought as the 16 bytes a program
  // keeps a COM class or interface id in: string index -> bytes.
  std::vector<std::pair<int, std::array<uint8_t, 16>>> guids;
  ByteSet guid_first;  // their first bytes
  // DLL (lower case) -> ordinal -> function name.
  std::unordered_map<std::string, std::unordered_map<uint32_t, std::string>> ordinals;
  // XOR-encoded names: the pattern of byte differences of a name's first
  // five characters, which the key does not change, -> api indexes.
  std::unordered_map<uint32_t, std::vector<int>> encoded_prefixes;
  std::vector<uint64_t> encoded_filter;  // bit set over a hash of those patterns
  std::vector<uint64_t> encoded_first;   // bit set over their first two differences
  // The differences of neighbouring characters of those names, by place,
  // as byte sets: every such name has at least kMinEncodedName characters,
  // so the first seven rule out almost every position, 16 at a time.
  std::array<ByteSet, kMinEncodedName - 1> encoded_diffs;
  bool encoded_ascii = true;  // every character of those names is below 0x80

  // The api index of a name as a file spells it: the rule's name itself, or
  // it with an A or W suffix.
  int ApiOf(std::string_view name) const {
    if (name.size() < 2 || name.size() > kMaxNameLength) return -1;
    if (MayBeName(name)) {
      auto it = api_index.find(name);
      if (it != api_index.end()) return it->second;
    }
    char last = name.back();
    if (last == 'A' || last == 'W') {
      const std::string_view stem = name.substr(0, name.size() - 1);
      if (!MayBeName(stem)) return -1;
      auto it = api_index.find(stem);
      if (it != api_index.end()) return it->second;
    }
    return -1;
  }
  // False for almost every text that is neither a rule function nor a
  // resolver, without hashing it whole: most of a file's strings are
  // neither.
  std::vector<uint64_t> name_filter = std::vector<uint64_t>(1024, 0);  // 64 Ki bits
  static uint32_t NameKey(std::string_view name) {
    const auto at = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(name[i])); };
    const uint32_t h = static_cast<uint32_t>(name.size()) * 0x9E3779B1u ^ at(0) * 0x85EBCA77u ^
                       at(name.size() / 2) * 0xC2B2AE3Du ^ at(name.size() - 1) * 0x27D4EB2Fu;
    return h >> 16;
  }
  void AddName(std::string_view name) {
    if (name.empty()) return;
    const uint32_t key = NameKey(name);
    name_filter[key >> 6] |= uint64_t{1} << (key & 63);
  }
  bool MayBeName(std::string_view name) const {
    if (name.empty()) return false;
    const uint32_t key = NameKey(name);
    return (name_filter[key >> 6] >> (key & 63)) & 1;
  }
  int Intern(const std::string& name) {
    auto [it, inserted] = api_index.emplace(name, static_cast<int>(api_names.size()));
    if (inserted) api_names.push_back(name);
    return it->second;
  }
};

CapabilityRules::CapabilityRules() : data_(std::make_unique<Data>()) {}
CapabilityRules::~CapabilityRules() = default;

namespace {

uint32_t DiffPattern(const uint8_t* p) {
  return uint32_t(p[0] ^ p[1]) | uint32_t(p[1] ^ p[2]) << 8 | uint32_t(p[2] ^ p[3]) << 16 |
         uint32_t(p[3] ^ p[4]) << 24;
}
uint32_t FilterBit(uint32_t pattern) {
  return (pattern * 2654435761u) >> 16;  // 64 Ki bits
}

}  // namespace

std::shared_ptr<const CapabilityRules> CapabilityRules::Parse(std::string_view text,
                                                              std::string* error) {
  auto fail = [&](const std::string& why) -> std::shared_ptr<const CapabilityRules> {
    if (error) *error = why;
    return nullptr;
  };
  Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object() || !root.contains("capabilities") || !root["capabilities"].is_array())
    return fail("not a capability rule file (no \"capabilities\" list)");
  std::shared_ptr<CapabilityRules> rules(new CapabilityRules());
  Data& d = *rules->data_;
  std::map<std::string, int> string_index;
  std::set<std::string> ids;
  for (const Json& rule : root["capabilities"]) {
    if (!rule.is_object() || !rule.value("id", Json()).is_string() ||
        !rule.value("message", Json()).is_string() || !rule.value("when", Json()).is_array())
      return fail("a capability needs \"id\", \"message\" and \"when\"");
    Data::Rule r;
    r.id = rule["id"].get<std::string>();
    r.message = rule["message"].get<std::string>();
    r.text = rule.value("text", std::string());
    if (!ids.insert(r.id).second) return fail("capability " + r.id + " is defined twice");
    for (const Json& alternative : rule["when"]) {
      if (!alternative.is_array() || alternative.empty())
        return fail(r.id + ": each alternative is a non-empty list of conditions");
      Data::Rule::Alternative parsed;
      std::vector<Data::Condition>& conditions = parsed.conditions;
      for (const Json& c : alternative) {
        if (!c.is_object()) return fail(r.id + ": a condition is an object");
        if (c.size() == 1 && c.contains("calls_within")) {
          if (!c["calls_within"].is_number_unsigned() || c["calls_within"].get<uint64_t>() == 0 ||
              c["calls_within"].get<uint64_t>() > (1u << 20))
            return fail(r.id + ": \"calls_within\" is a number of bytes, 1 to 1048576");
          parsed.calls_within = c["calls_within"].get<uint32_t>();
          continue;
        }
        Data::Condition condition;
        condition.hidden = c.value("hidden", false);
        for (const auto& [key, list] : c.items()) {
          if (key == "hidden") continue;
          if (!list.is_array()) return fail(r.id + ": \"" + key + "\" is a list");
          for (const Json& item : list) {
            if (!item.is_string() || item.get<std::string>().empty())
              return fail(r.id + ": \"" + key + "\" lists non-empty texts");
            std::string value = item.get<std::string>();
            if (key == "apis") {
              condition.apis.push_back(d.Intern(value));
            } else if (key == "strings") {
              auto [it, inserted] =
                  string_index.emplace(Lower(value), static_cast<int>(d.strings.size()));
              if (inserted) {
                d.strings.push_back(it->first);
                d.string_spelling.push_back(value);
              }
              condition.strings.push_back(it->second);
            } else if (key == "facts") {
              std::optional<Fact> fact = FactNamed(value);
              if (!fact) return fail(r.id + ": unknown fact \"" + value + "\"");
              condition.facts.push_back(*fact);
            } else {
              return fail(r.id + ": unknown condition \"" + key + "\"");
            }
          }
        }
        if (condition.apis.empty() && condition.strings.empty() && condition.facts.empty())
          return fail(r.id + ": an empty condition");
        conditions.push_back(std::move(condition));
      }
      if (conditions.empty()) return fail(r.id + ": each alternative needs a condition");
      r.alternatives.push_back(std::move(parsed));
    }
    if (r.alternatives.empty()) return fail(r.id + ": no alternatives");
    d.rules.push_back(std::move(r));
  }
  if (root.contains("summaries") && root["summaries"].is_object()) {
    for (const auto& [column, summary] : root["summaries"].items()) {
      if (!summary.is_object()) return fail("summary " + column + " is an object");
      d.summaries[column] = {summary.value("message", std::string()),
                             summary.value("text", std::string())};
    }
  }
  if (root.contains("resolvers")) {
    for (const Json& name : root["resolvers"]) {
      if (name.is_string()) d.resolvers.insert(name.get<std::string>());
    }
  }
  for (const std::string& name : d.api_names) d.AddName(name);
  for (const std::string& name : d.resolvers) d.AddName(name);
  if (root.contains("ordinals") && root["ordinals"].is_object()) {
    for (const auto& [dll, table] : root["ordinals"].items()) {
      if (!table.is_object()) return fail("ordinals of " + dll + " are a map");
      auto& names = d.ordinals[Lower(dll)];
      for (const auto& [number, name] : table.items()) {
        if (!name.is_string() || number.empty() ||
            number.find_first_not_of("0123456789") != std::string::npos || number.size() > 5)
          return fail("ordinals of " + dll + " map numbers to names");
        names[static_cast<uint32_t>(std::stoul(number))] = name.get<std::string>();
      }
    }
  }
  d.string_matcher = std::make_unique<TextMatcher>(d.strings, /*fold_case=*/true);
  for (size_t i = 0; i < d.strings.size(); ++i) {
    if (auto guid = GuidBytes(d.strings[i])) {
      d.guids.emplace_back(static_cast<int>(i), *guid);
      d.guid_first.Add((*guid)[0]);
    }
  }
  d.name_matcher = std::make_unique<TextMatcher>(d.api_names, /*fold_case=*/false);
  d.encoded_filter.assign(1024, 0);
  d.encoded_first.assign(1024, 0);
  for (size_t i = 0; i < d.api_names.size(); ++i) {
    const std::string& name = d.api_names[i];
    if (name.size() < kMinEncodedName) continue;
    uint32_t pattern = DiffPattern(reinterpret_cast<const uint8_t*>(name.data()));
    d.encoded_prefixes[pattern].push_back(static_cast<int>(i));
    uint32_t bit = FilterBit(pattern);
    d.encoded_filter[bit >> 6] |= uint64_t{1} << (bit & 63);
    const uint32_t first = pattern & 0xFFFF;
    d.encoded_first[first >> 6] |= uint64_t{1} << (first & 63);
    for (size_t k = 0; k + 1 < kMinEncodedName; ++k)
      d.encoded_diffs[k].Add(static_cast<uint8_t>(name[k] ^ name[k + 1]));
    for (size_t k = 0; k < kMinEncodedName; ++k)
      d.encoded_ascii = d.encoded_ascii && static_cast<uint8_t>(name[k]) < 0x80;
  }
  return rules;
}

std::shared_ptr<const CapabilityRules> CapabilityRules::Load(const std::string& path,
                                                             std::string* error) {
  std::string read_error;
  std::optional<std::string> text = platform::ReadFileText(path, &read_error);
  if (!text) {
    if (error) *error = "cannot read " + path + ": " + read_error;
    return nullptr;
  }
  std::string why;
  auto rules = Parse(*text, &why);
  if (!rules && error) *error = path + ": " + why;
  return rules;
}

size_t CapabilityRules::size() const {
  return data_->rules.size();
}

std::vector<std::string> CapabilityRules::ids() const {
  std::vector<std::string> out;
  for (const auto& rule : data_->rules) out.push_back(rule.id);
  return out;
}

std::string CapabilityRules::ColumnName(std::string_view id) {
  std::string name = "Cap_" + std::string(id);
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

std::string CapabilityRules::MessageFor(std::string_view id) const {
  for (const auto& rule : data_->rules) {
    if (rule.id == id) return rule.message;
  }
  return {};
}

const CapabilityRules::Summary* CapabilityRules::SummaryFor(std::string_view column) const {
  auto it = data_->summaries.find(column);
  return it == data_->summaries.end() ? nullptr : &it->second;
}

const CapabilityHit* CapabilityReport::Find(std::string_view id) const {
  for (const auto& hit : hits) {
    if (hit.id == id) return &hit;
  }
  return nullptr;
}

std::vector<std::pair<std::string, double>> CapabilityReport::Columns(
    const CapabilityRules& rules) const {
  std::vector<std::pair<std::string, double>> columns;
  for (const std::string& id : rules.ids()) {
    const CapabilityHit* hit = Find(id);
    columns.emplace_back(CapabilityRules::ColumnName(id), hit ? hit->strength : 0);
  }
  columns.emplace_back("Cap_RuntimeResolvedCount", runtime_resolved);
  columns.emplace_back("Cap_EncodedNameCount", encoded_names);
  columns.emplace_back("Cap_Count", static_cast<double>(hits.size()));
  return columns;
}

namespace {

// Everything found about one file's function names, strings and code.
struct Findings {
  struct Name {
    std::string spelled;          // as the file writes it (first seen)
    uint32_t sources = 0;         // bit per NameSource
    bool called = false;          // the code calls it (import slot) or takes its name's address
    std::vector<uint32_t> sites;  // where the code calls or loads it, the first few
  };
  std::unordered_map<int, Name> names;  // by api index
  std::vector<bool> strings;            // by rule text index
  std::array<bool, kFactCount> facts{};

  void Add(int api, std::string_view spelled, NameSource source) {
    if (api < 0) return;
    Name& name = names[api];
    if (name.spelled.empty()) name.spelled = spelled;
    name.sources |= 1u << static_cast<int>(source);
  }
};

constexpr uint32_t kTableSources =
    1u << static_cast<int>(NameSource::kImport) | 1u << static_cast<int>(NameSource::kOrdinal);
constexpr uint32_t kEncodedSources =
    1u << static_cast<int>(NameSource::kEncoded) | 1u << static_cast<int>(NameSource::kStack);

// The #Strings heap of .NET metadata and whether its ImplMap table (the
// P/Invoke declarations) has rows.
struct DotNet {
  uint64_t strings_begin = 0, strings_end = 0;
  bool pinvoke = false;
};
std::optional<DotNet> ReadDotNet(const pe::Image& image) {
  const pe::DataDirectory* clr = image.directory(14);
  if (!clr || clr->VirtualAddress == 0) return std::nullopt;
  auto header = image.ReadExactAtRva(clr->VirtualAddress, 16);
  if (!header) return std::nullopt;
  uint32_t metadata_rva = *pe::Read<uint32_t>(*header, 8);
  auto metadata_offset = image.RvaToOffset(metadata_rva);
  if (!metadata_offset) return std::nullopt;
  pe::Bytes file = image.file();
  pe::Bytes root = pe::Slice(file, *metadata_offset, 1u << 20);
  if (pe::Read<uint32_t>(root, 0) != 0x424A5342u) return std::nullopt;
  auto version_length = pe::Read<uint32_t>(root, 12);
  if (!version_length || *version_length > 256) return std::nullopt;
  uint64_t at = 16 + *version_length + 2;
  auto streams = pe::Read<uint16_t>(root, at);
  if (!streams) return std::nullopt;
  at += 2;
  DotNet net;
  for (uint16_t i = 0; i < *streams && i < 16; ++i) {
    auto offset = pe::Read<uint32_t>(root, at);
    auto size = pe::Read<uint32_t>(root, at + 4);
    if (!offset || !size) break;
    std::string_view name = pe::CString(pe::Slice(root, at + 8, 32));
    at += 8 + ((name.size() + 4) & ~size_t{3});
    if (name == "#Strings") {
      net.strings_begin = *metadata_offset + *offset;
      net.strings_end = net.strings_begin + *size;
    } else if (name == "#~" || name == "#-") {
      auto valid = pe::Read<uint64_t>(root, uint64_t{*offset} + 8);
      if (valid) net.pinvoke = (*valid >> 0x1C) & 1;
    }
  }
  return net;
}

// Whether one call site of each condition lies within `window` bytes of a
// call site of the first.
bool CallsTogether(const std::vector<std::vector<uint32_t>>& sites, uint32_t window) {
  if (sites.empty()) return false;
  for (uint32_t anchor : sites[0]) {
    bool all = true;
    for (size_t c = 1; c < sites.size() && all; ++c) {
      all = std::any_of(sites[c].begin(), sites[c].end(), [&](uint32_t site) {
        return (site > anchor ? site - anchor : anchor - site) <= window;
      });
    }
    if (all) return true;
  }
  return false;
}

}  // namespace

CapabilityReport CapabilityRules::Analyze(std::span<const uint8_t> bytes,
                                          const RangeCounts& counts) const {
  CapabilityReport report;
  std::optional<pe::Image> parsed = pe::Image::Parse(bytes);
  if (!parsed) return report;
  const pe::Image& image = *parsed;
  const Data& d = *data_;
  Findings found;
  found.strings.assign(d.strings.size(), false);

  // The import table: names, ordinals of known DLLs, and the slots they use.
  bool resolver = false;
  // Whether the file can create COM objects: it imports the COM library or
  // names its object creation functions for a run-time lookup.
  bool com = false;
  std::unordered_map<uint32_t, int> slot_api;  // import slot RVA -> api index
  if (auto imports = pe::ReadImports(image)) {
    const uint32_t width = image.is_pe32_plus() ? 8 : 4;
    for (const pe::ImportDescriptor& dll : *imports) {
      const std::string dll_name = Lower(dll.dll);
      com = com || dll_name == "ole32.dll" || dll_name == "combase.dll";
      auto table = d.ordinals.find(dll_name);
      for (size_t i = 0; i < dll.functions.size(); ++i) {
        const pe::ImportedFunction& f = dll.functions[i];
        int api = -1;
        std::string_view name = f.name;
        if (f.by_ordinal) {
          if (table == d.ordinals.end()) continue;
          auto named = table->second.find(f.ordinal);
          if (named == table->second.end()) continue;
          name = named->second;
          api = d.ApiOf(name);
          found.Add(api, name, NameSource::kOrdinal);
        } else {
          if (d.resolvers.find(name) != d.resolvers.end()) resolver = true;
          api = d.ApiOf(name);
          found.Add(api, name, NameSource::kImport);
        }
        if (api >= 0) slot_api[dll.FirstThunk + static_cast<uint32_t>(i) * width] = api;
      }
    }
  }

  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The Go linker puts its build id at the start of the code.
  bool go = false;
  for (const pe::Section& section : image.sections()) {
    if (!(section.Characteristics & kCodeSection)) continue;
    pe::Bytes head = pe::Slice(image.SectionData(section), 0, 4096);
    std::string_view start(reinterpret_cast<const char*>(head.data()), head.size());
    go = go || start.find(kGoBuildId) != std::string_view::npos;
  }
  std::optional<DotNet> net = ReadDotNet(image);

  // Strings: plain ASCII and UTF-16 runs. Names among them are kept with
  // their offsets until it is known whether the file can resolve them.
  struct NameString {
    int api;
    std::string spelled;
    uint64_t offset;
  };
  std::vector<NameString> name_strings;
  auto take_run = [&](std::string_view run, uint64_t offset) {
    if (run.size() < kMinNameLength) return;
    if (run.size() >= 16 && run.size() <= 18 && run.starts_with("Co")) {
      com = com || run == "CoCreateInstance" || run == "CoCreateInstanceEx" ||
            run == "CoGetClassObject";
    }
    d.string_matcher->Find(run, [&](size_t index, size_t) { found.strings[index] = true; });
    if (run.size() <= kMaxNameLength) {
      if (int api = d.ApiOf(run); api >= 0) name_strings.push_back({api, std::string(run), offset});
      if (d.MayBeName(run) && d.resolvers.find(run) != d.resolvers.end()) resolver = true;
    }
    if (go) {
      // Go keeps its strings back to back. A long capitalised Windows name
      // stands out whatever follows it; a short or lower-case one ("send",
      // "socket") counts only where something that cannot go on a name
      // follows: "send" in "sendto" is not send.
      d.name_matcher->Find(run, [&](size_t index, size_t end) {
        const std::string& name = d.api_names[index];
        const char next = end < run.size() ? run[end] : '\0';
        const bool distinct = name.size() >= 8 && name[0] >= 'A' && name[0] <= 'Z';
        const bool ends =
            !((next >= 'a' && next <= 'z') || (next >= '0' && next <= '9') || next == '_');
        if (!distinct && !ends) return;
        std::string spelled = name;
        if (next == 'A' || next == 'W') spelled.push_back(next);
        found.Add(static_cast<int>(index), spelled, NameSource::kGoName);
      });
    }
  };
  // Names and texts live in the data sections (in .text too for .NET,
  // whose metadata is there); code, discardable sections and appended data
  // are not searched.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // file offset, length
  for (const pe::Section& section : image.sections()) {
    if ((section.Characteristics & kCodeSection) && !net) continue;
    if (section.Characteristics & kDiscardable) continue;
    pe::Bytes data = image.SectionData(section);
    if (!data.empty()) ranges.emplace_back(data.data() - bytes.data(), data.size());
  }
  std::string wide;                                  // one UTF-16 run's characters, reused
  std::vector<std::pair<size_t, size_t>> wide_runs;  // offset, characters
  for (const auto& [begin, length] : ranges) {
    const uint8_t* p = bytes.data() + begin;
    wide_runs.clear();
    ForEachStringRun(
        p, length, kMinNameLength,
        [&](size_t start, size_t size) {
          take_run(text.substr(begin + start, size), begin + start);
        },
        [&](size_t start, size_t characters) { wide_runs.emplace_back(start, characters); });
    // UTF-16LE: printable ASCII characters each followed by a zero byte,
    // after the plain runs of the same range.
    for (const auto& [start, characters] : wide_runs) {
      wide.resize(characters);
      for (size_t c = 0; c < characters; ++c) wide[c] = static_cast<char>(p[start + 2 * c]);
      take_run(wide, begin + start);
    }
  }

  // COM ids as the 16 bytes the program passes to CoCreateInstance: only in
  // a file that can create COM objects, and only where one's first byte is,
  // 16 positions at a time.
  for (const auto& [begin, length] : ranges) {
    if (!com || d.guids.empty()) break;
    if (length < 16) continue;
    const uint8_t* p = bytes.data() + begin;
    auto try_at = [&](size_t at) {
      for (const auto& [index, guid] : d.guids) {
        if (!found.strings[index] && std::memcmp(p + at, guid.data(), 16) == 0) {
          found.strings[index] = true;
        }
      }
    };
    size_t i = 0;
    for (; i + 32 <= length; i += 16) {
      for (uint32_t m = d.guid_first.Mask16(p + i); m; m &= m - 1) try_at(i + std::countr_zero(m));
    }
    for (; i + 16 <= length; ++i) {
      if (d.guid_first.Has(p[i])) try_at(i);
    }
  }

  // Code: which import slots are used, which addresses are taken, and the
  // strings built on the stack.
  CodeTargets targets;
  for (const auto& [slot, api] : slot_api) targets.slots.push_back(slot);
  for (const NameString& s : name_strings) {
    if (std::optional<uint32_t> rva = OffsetToRva(image, s.offset))
      targets.addresses.push_back(*rva);
  }
  for (std::vector<uint32_t>* list : {&targets.slots, &targets.addresses}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  CodeFacts code = ScanCode(image, resolver, targets, counts);
  for (const auto& [slot, api] : slot_api) {
    auto used = code.used_slots.find(slot);
    if (used == code.used_slots.end()) continue;
    Findings::Name& name = found.names[api];
    name.called = true;
    name.sites.insert(name.sites.end(), used->second.begin(), used->second.end());
  }

  for (const NameString& s : name_strings) {
    const bool pinvoke =
        net && net->pinvoke && s.offset >= net->strings_begin && s.offset < net->strings_end;
    if (pinvoke) {
      found.Add(s.api, s.spelled, NameSource::kPInvoke);
    } else if (resolver) {
      found.Add(s.api, s.spelled, NameSource::kRuntime);
      std::optional<uint32_t> rva = OffsetToRva(image, s.offset);
      if (rva && code.taken_addresses.count(*rva)) found.names[s.api].called = true;
    }
  }

  if (resolver) {
    // Names built on the stack.
    for (const std::string& s : code.stack_strings) {
      found.Add(d.ApiOf(s), s, NameSource::kStack);
      d.string_matcher->Find(s, [&](size_t index, size_t) { found.strings[index] = true; });
    }
    // Names XOR-encoded with one byte, in the sections that are not code.
    uint64_t budget = kMaxEncodedScanBytes;
    for (const pe::Section& section : image.sections()) {
      if ((section.Characteristics & (kCodeSection | kDiscardable)) || budget == 0) continue;
      pe::Bytes data = image.SectionData(section);
      const size_t size = static_cast<size_t>(std::min<uint64_t>(data.size(), budget));
      budget -= size;
      const uint8_t* p = data.data();
      auto try_at = [&](size_t i) {
        const uint32_t first = uint32_t(p[i] ^ p[i + 1]) | uint32_t(p[i + 1] ^ p[i + 2]) << 8;
        if (!((d.encoded_first[first >> 6] >> (first & 63)) & 1)) return;
        uint32_t pattern = DiffPattern(p + i);
        uint32_t bit = FilterBit(pattern);
        if (!((d.encoded_filter[bit >> 6] >> (bit & 63)) & 1)) return;
        auto candidates = d.encoded_prefixes.find(pattern);
        if (candidates == d.encoded_prefixes.end()) return;
        const uint8_t key = p[i] ^ static_cast<uint8_t>(d.api_names[candidates->second[0]][0]);
        if (key == 0) return;  // plain text: the string pass saw it
        for (int api : candidates->second) {
          const std::string& name = d.api_names[api];
          if (i + name.size() > size) continue;
          bool same = true;
          for (size_t j = 0; j < name.size() && same; ++j) {
            same = (p[i + j] ^ key) == static_cast<uint8_t>(name[j]);
          }
          if (!same) continue;
          // An encoded name ends as a plain one does: NUL (the key
          // itself once encoded), after an A or W suffix perhaps.
          std::string spelled = name;
          size_t end = i + name.size();
          if (end < size && ((p[end] ^ key) == 'A' || (p[end] ^ key) == 'W')) {
            spelled.push_back(static_cast<char>(p[end] ^ key));
            ++end;
          }
          if (end >= size || p[end] != key) continue;
          found.Add(api, spelled, NameSource::kEncoded);
        }
      };
      size_t i = 0;
#if defined(__SSSE3__)
      // 16 positions at a time while all their eight bytes and the 23 the
      // vectors read lie in the section.
      for (; i + 16 + kMinEncodedName <= size; i += 16) {
        // The differences of neighbouring bytes, which the key does not change.
        __m128i diff[kMinEncodedName - 1];
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i any_top = _mm_setzero_si128();
        for (size_t k = 0; k + 1 < kMinEncodedName; ++k) {
          const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k + 1));
          diff[k] = _mm_xor_si128(x, next);
          any_top = _mm_or_si128(any_top, diff[k]);
          x = next;
        }
        uint32_t admitted = 0xFFFF;
        // A name of ASCII characters, encoded, keeps the key's top bit in all
        // its bytes: no difference has it.
        if (d.encoded_ascii) admitted &= ~static_cast<uint32_t>(_mm_movemask_epi8(any_top));
        for (size_t k = 0; k + 1 < kMinEncodedName && admitted; ++k)
          admitted &= d.encoded_diffs[k].Mask16(diff[k]);
        for (; admitted; admitted &= admitted - 1) try_at(i + std::countr_zero(admitted));
      }
#endif
      for (; i + kMinEncodedName <= size; ++i) try_at(i);
    }
  }

  for (const auto& [api, name] : found.names) {
    if (name.sources & kTableSources) continue;
    ++report.runtime_resolved;
    if (name.sources & kEncodedSources) ++report.encoded_names;
  }

  // Packed: a packer's section names, or code as random as compressed data.
  std::string packed;
  for (const pe::Section& section : image.sections()) {
    std::string_view n = section.NameBytes();
    if (packed.empty() && (n.starts_with("UPX") || n == ".aspack" || n == ".adata" ||
                           n.starts_with("MPRESS") || n == ".petite" || n == ".nsp0")) {
      packed = "section " + std::string(n);
    }
  }
  if (packed.empty() && code.code_bytes >= 4096 && code.code_entropy >= kPackedEntropy) {
    char entropy[64];
    std::snprintf(entropy, sizeof entropy, "code entropy %.1f", code.code_entropy);
    packed = entropy;
  }
  found.facts[kFactPacked] = !packed.empty();
  found.facts[kFactRuntimeResolution] =
      resolver && report.runtime_resolved >= kRuntimeResolutionNames;
  found.facts[kFactEncodedNames] = report.encoded_names > 0;

  // The rules.
  for (const Data::Rule& rule : d.rules) {
    for (const auto& alternative : rule.alternatives) {
      std::vector<std::string> evidence;
      bool met = true, confirmed = true, any_api = false;
      // Per function condition, where its functions are called.
      std::vector<std::vector<uint32_t>> condition_sites;
      for (const Data::Condition& c : alternative.conditions) {
        bool condition_met = false, condition_called = false, api_met = false;
        std::vector<uint32_t> sites;
        size_t listed = 0;
        for (int api : c.apis) {
          auto it = found.names.find(api);
          if (it == found.names.end()) continue;
          if (c.hidden && (it->second.sources & kTableSources)) continue;
          condition_met = api_met = true;
          condition_called |= it->second.called;
          sites.insert(sites.end(), it->second.sites.begin(), it->second.sites.end());
          if (listed++ < kMaxEvidencePerCondition &&
              std::find(evidence.begin(), evidence.end(), it->second.spelled) == evidence.end()) {
            evidence.push_back(it->second.spelled);
          }
        }
        for (int s : c.strings) {
          if (!found.strings[s]) continue;
          condition_met = true;
          if (listed++ < kMaxEvidencePerCondition) {
            evidence.push_back("\"" + d.string_spelling[s] + "\"");
          }
        }
        for (int f : c.facts) {
          if (!found.facts[f]) continue;
          condition_met = true;
          if (f == kFactPacked) {
            evidence.push_back(packed);
            continue;
          }
          // The names behind a fact about names are its evidence.
          std::vector<std::string> names;
          for (const auto& [api, name] : found.names) {
            if (name.sources & kTableSources) continue;
            if (f == kFactEncodedNames && !(name.sources & kEncodedSources)) continue;
            names.push_back(name.spelled);
          }
          std::sort(names.begin(), names.end());
          if (names.size() > 8) names.resize(8);
          evidence.insert(evidence.end(), names.begin(), names.end());
        }
        if (!condition_met) {
          met = false;
          break;
        }
        if (api_met) {
          any_api = true;
          confirmed &= condition_called;
          condition_sites.push_back(std::move(sites));
        }
      }
      if (met && confirmed && alternative.calls_within &&
          !CallsTogether(condition_sites, alternative.calls_within))
        confirmed = false;
      if (!met) continue;
      CapabilityHit hit;
      hit.id = rule.id;
      hit.message = rule.message;
      hit.text = rule.text;
      hit.strength = any_api && confirmed ? 2 : 1;
      hit.evidence = std::move(evidence);
      report.hits.push_back(std::move(hit));
      break;
    }
  }
  return report;
}

}  // namespace zuvo::engine
