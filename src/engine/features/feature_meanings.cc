/*
 * Turns a feature name into a short phrase for people. An exact lookup in a fixed table comes
 * first; names with a variable part are then recognised by their prefix, and the number or text
 * behind it is checked and worked into the phrase. The prefix tests cut a working view of the name
 * as they match, so that view is set back to the whole name between families. A name that fits no
 * rule falls through to an empty string.
 */
#include "engine/features/feature_meanings.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "engine/features/feature_names.h"

namespace zuvo::engine {
namespace {

// Built on the first call and kept for the life of the program. Keys and phrases are views of
// string literals, so they stay valid and a lookup needs no std::string. A key listed twice would
// keep only one of its phrases, with no error.
const std::unordered_map<std::string_view, std::string_view>& Fixed() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"TrustSigned", "whether it carries a signature the system trusts"},
      {"FileEntropy", "randomness of the whole file's bytes (8 = fully random)"},
      {"FileSize", "file size in bytes"},
      {"Cap_Count", "number of capabilities found in it"},
      {"Cap_RuntimeResolvedCount", "number of functions it looks up at run time by name"},
      {"Cap_EncodedNameCount", "number of functions it looks up at run time by an encoded name"},
      {"Machine", "processor type the program is built for"},
      {"NumberOfSections", "number of sections the header declares"},
      {"TimeDateStamp", "build time stamp in the header"},
      {"PointerToSymbolTable", "offset of the debugging symbol table"},
      {"NumberOfSymbols", "number of debugging symbols"},
      {"SizeOfOptionalHeader", "size of the optional header"},
      {"Characteristics", "flags of the file header"},
      {"HasInvalidTimestamp", "whether the build time stamp is before 1990 or in the future"},
      {"FileTimeException", "whether the build time stamp is zero"},
      {"Is64Bit", "whether it is a 64-bit program"},
      {"IsExe", "whether it is a program (not a DLL)"},
      {"IsDll", "whether it is a DLL"},
      {"ExceptionCount", "number of exception-handling entries (64-bit)"},
      {"Magic", "kind of optional header (32 or 64-bit)"},
      {"MajorLinkerVersion", "major version of the linker"},
      {"MinorLinkerVersion", "minor version of the linker"},
      {"SizeOfCode", "total size of the code sections"},
      {"SizeOfInitializedData", "total size of the initialised data"},
      {"SizeOfUninitializedData", "total size of the uninitialised data"},
      {"AddressOfEntryPoint", "address where the program starts running"},
      {"BaseOfCode", "address of the start of the code"},
      {"ImageBase", "preferred load address"},
      {"SectionAlignment", "alignment of sections in memory"},
      {"FileAlignment", "alignment of sections in the file"},
      {"MajorOperatingSystemVersion", "major version of the required system"},
      {"MinorOperatingSystemVersion", "minor version of the required system"},
      {"MajorImageVersion", "major version of the program"},
      {"MinorImageVersion", "minor version of the program"},
      {"MajorSubsystemVersion", "major version of the required subsystem"},
      {"MinorSubsystemVersion", "minor version of the required subsystem"},
      {"SizeOfImage", "size of the program once loaded"},
      {"SizeOfHeaders", "size of the headers"},
      {"CheckSum", "header checksum"},
      {"Subsystem", "subsystem (window, console, driver...)"},
      {"DllCharacteristics", "security flags of the program (ASLR, DEP...)"},
      {"SizeOfStackReserve", "stack size reserved"},
      {"SizeOfStackCommit", "stack size committed"},
      {"SizeOfHeapReserve", "heap size reserved"},
      {"SizeOfHeapCommit", "heap size committed"},
      {"LoaderFlags", "loader flags (normally zero)"},
      {"NumberOfRvaAndSizes", "number of data directories"},
      {"IsDriver", "whether it is a kernel driver"},
      {"SectionCount", "number of sections"},
      {"SectionMaxEntropy", "highest randomness of a section (packed or encrypted data)"},
      {"SectionMinEntropy", "lowest randomness of a section"},
      {"SectionMeanEntropy", "average randomness of the sections"},
      {"SectionMaxRawSize", "largest section size in the file"},
      {"SectionMinRawSize", "smallest section size in the file"},
      {"SectionMeanRawSize", "average section size in the file"},
      {"SectionMaxVSize", "largest section size in memory"},
      {"SectionMinVSize", "smallest section size in memory"},
      {"SectionMeanVSize", "average section size in memory"},
      {"ExecutableSections", "number of executable sections"},
      {"WritableSections", "number of writable sections"},
      {"ReadableSections", "number of readable sections"},
      {"SectionException", "whether a section reaches past the end of the file"},
      {"HasTlsCallbacks", "whether it runs code before its entry point (TLS callbacks)"},
      {"IsDebug", "whether its version information marks a debug build"},
      {"IsPreRelease", "whether its version information marks a pre-release"},
      {"IsPatched", "whether its version information marks a patched file"},
      {"IsPrivateBuild", "whether its version information marks a private build"},
      {"IsSpecialBuild", "whether its version information marks a special build"},
      {"ImportCount", "number of imported DLLs"},
      {"ImportFunctionCount", "number of imported functions"},
      {"ExportCount", "number of exported functions"},
      {"IconCount", "number of icons"},
      {"DebugCount", "number of debug directory entries"},
      {"StringCount", "number of text strings in the file"},
      {"StringMeanLength", "average length of the text strings"},
      {"StringEntropy", "randomness of the characters in the text strings"},
      {"HasOverlay", "whether data is appended after the program's end"},
      {"OverlaySize", "size of the data appended after the program's end"},
      {"OverlayRatio", "share of the file that is appended data"},
      {"OverlayEntropy", "randomness of the appended data"},
      {"HasRichHeader", "whether it has the build-tool record of Microsoft linkers"},
      {"RichHeaderCount", "number of build tools in that record"},
      {"EntryPointSectionIndex", "which section holds the entry point"},
      {"EntryPointInExecutable", "whether the entry point lies in an executable section"},
      {"EntryPointInLastSection",
       "whether the entry point lies in the last section (as packers do)"},
      {"ResourceMaxEntropy", "highest randomness of a resource"},
      {"ResourceMinEntropy", "lowest randomness of a resource"},
      {"ResourceMeanEntropy", "average randomness of the resources"},
      {"ResourceLangCount", "number of resource languages"},
      {"ResourceRCDataCount", "number of raw data resources"},
      {"HasLoadConfig", "whether it has a load configuration"},
      {"HasCFG", "whether it uses Control Flow Guard"},
      {"HasSEHTable", "whether it has a safe exception handler table"},
      {"HasSignature", "whether it carries a digital signature"},
      {"SignatureCount", "number of digital signatures"},
  };
  return table;
}

// Indexed by the directory's number in the PE optional header, so the order is fixed: 1 is the
// import table, 9 the TLS data. Each phrase has to read well after "size of the " and "address of
// the ".
constexpr std::array<const char*, 16> kDirectories = {
    "export table",         "import table",       "resources",           "exception table",
    "certificate table",    "relocation table",   "debug data",          "architecture data",
    "global pointer",       "TLS data",           "load configuration",  "bound imports",
    "import address table", "delay-load imports", ".NET runtime header", "reserved directory"};

// Compares the flag as text, so it must be written with all eight digits: "00000020" gives "code",
// while "20" gives nullptr. The flags are those of kCharFlags, and one added there needs a phrase
// here to be explained.
const char* FlagName(std::string_view hex) {
  static constexpr std::array<std::pair<const char*, const char*>, 7> kFlags = {{
      {"00000020", "code"},
      {"00000040", "initialised data"},
      {"00000080", "uninitialised data"},
      {"02000000", "discardable"},
      {"20000000", "executable"},
      {"40000000", "readable"},
      {"80000000", "writable"},
  }};
  for (const auto& [flag, name] : kFlags) {
    if (hex == flag) return name;
  }
  return nullptr;
}

// Accepts the text only if all of it is a number that fits an unsigned. In base 10 "07" gives 7,
// while "7x" fails because parsing stops before the x; signs, spaces and a "0x" prefix are refused
// too. Base 16 takes digits of either case.
std::optional<unsigned> Number(std::string_view digits, int base) {
  unsigned value = 0;
  if (digits.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A miss leaves the view untouched, so several prefixes can be tried in a row on the same view. A
// hit shortens it for good, even if the caller's next condition then fails.
bool TakePrefix(std::string_view* name, std::string_view prefix) {
  if (!name->starts_with(prefix)) return false;
  name->remove_prefix(prefix.size());
  return true;
}

// Text beyond 159 characters would be cut off, though still terminated; the phrases made here are
// far shorter. The format arrives as a parameter, so each caller must match its arguments to the
// conversions itself.
template <typename... Args>
std::string Printf(const char* format, Args... args) {
  char text[160];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

// Tries the fixed table, then one name family after another, and returns at the first that fits.
// "DataDirectory_1_VA", for example, passes the earlier families by and comes out as "address of
// the import table".
std::string FeatureMeaning(std::string_view name) {
  auto fixed = Fixed().find(name);
  if (fixed != Fixed().end()) return std::string(fixed->second);
  std::string_view rest = name;
  // Whatever follows "Dll_" or "Api_" goes into the phrase as it stands, since import names form
  // no fixed list. The underscore in the prefix keeps "DllHash_" and "ApiHash_" names out of these
  // two rules.
  if (TakePrefix(&rest, "Dll_")) return "whether it imports the DLL " + std::string(rest);
  if (TakePrefix(&rest, "Api_")) return "whether it imports the function " + std::string(rest);
  // Number only checks the group here; the phrase keeps the digits as written, so "DllHash_07"
  // speaks of group 07.
  if (TakePrefix(&rest, "DllHash_") && Number(rest, 10))
    return "number of imported DLL names in hash group " + std::string(rest);
  if (TakePrefix(&rest, "ApiHash_") && Number(rest, 10))
    return "number of imported function names in hash group " + std::string(rest);
  if (TakePrefix(&rest, "SectionHash_") && Number(rest, 10))
    return "number of sections whose name is in hash group " + std::string(rest);
  // Starts again from the whole name, because a hash prefix whose number did not parse has already
  // been cut off.
  rest = name;
  // Capability columns: Cap_ and an ATT&CK technique id with '.' as '_'.
  if (TakePrefix(&rest, "Cap_") && rest.size() > 1 && rest[0] == 'T' &&
      Number(rest.substr(1, 4), 10)) {
    // "Cap_T1055_012" becomes "T1055.012". The test above wants a T followed by up to four
    // characters that are all digits; what comes after those is not checked.
    std::string id(rest);
    for (char& c : id) c = c == '_' ? '.' : c;
    return "whether it can do ATT&CK technique " + id + " (2: seen in its code)";
  }
  rest = name;
  // Exactly two hex digits, which covers the 256 byte values: "ByteHist_0A" names 0x0A.
  if (TakePrefix(&rest, "ByteHist_") && rest.size() == 2) {
    if (auto v = Number(rest, 16)) return Printf("share of bytes of value 0x%02X", *v);
  }
  rest = name;
  if (TakePrefix(&rest, "ByteEnt_") && rest.size() == 2) {
    if (auto v = Number(rest, 16)) {
      // The two hex digits are separate bins: the high one is the randomness level, the low one
      // the upper half of the byte value. "ByteEnt_F3" gives v = 0xF3, so bytes 0x30-0x3F at level
      // 15.
      return Printf("share of bytes 0x%X0-0x%XF in stretches of randomness level %u of 15", *v & 15,
                    *v & 15, *v >> 4);
    }
  }
  rest = name;
  if (TakePrefix(&rest, "StringHist_") && rest.size() == 2) {
    // The index counts from the space, character 32: "StringHist_33" is 32 + 33 = 65, the letter
    // A. The bound of 95 stops at 126, the tilde, so %c prints nothing but printable ASCII.
    if (auto v = Number(rest, 10); v && *v < 95) {
      return Printf("share of the character '%c' in the text strings", static_cast<int>(32 + *v));
    }
  }
  rest = name;
  if (TakePrefix(&rest, "DataDirectory_")) {
    size_t underscore = rest.find('_');
    auto index = Number(rest.substr(0, underscore), 10);
    // The index must be checked before it reaches kDirectories. Without the npos test, a name with
    // no second underscore would go on to npos + 1, which wraps to 0, and its number would be read
    // as the part.
    if (index && *index < kDirectories.size() && underscore != std::string_view::npos) {
      std::string_view part = rest.substr(underscore + 1);
      if (part == "Size") return std::string("size of the ") + kDirectories[*index];
      if (part == "VA") return std::string("address of the ") + kDirectories[*index];
    }
  }
  rest = name;
  // Eight digits of flag, then the part with its leading underscore: "00000020_Count" splits into
  // "00000020" and "_Count". The size test makes sure that both cuts lie inside the text.
  if (TakePrefix(&rest, "Char_") && rest.size() > 9) {
    if (const char* flag = FlagName(rest.substr(0, 8))) {
      std::string_view part = rest.substr(8);
      if (part == "_Count") return std::string("number of ") + flag + " sections";
      if (part == "_MeanEntropy") return std::string("average randomness of ") + flag + " sections";
    }
  }
  // Shares kVersionKeys with the feature tables, so a key added there is explained without a
  // change here. "StringMeanLength" ends in "Length" as well, but the fixed table has answered it
  // by now.
  for (const char* key : kVersionKeys) {
    if (name == std::string(key) + "Length")
      return "length of the version information's " + std::string(key);
  }
  return {};
}

}  // namespace zuvo::engine
