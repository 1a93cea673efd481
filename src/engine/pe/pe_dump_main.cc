// zuvopedump FILE...: what our PE reader sees, one JSON object per file and
// line. Byte strings (names) are given as Latin-1 text, one character per
// byte. Serves debugging and the differential test against other readers.
#include <cstdio>
#include <iostream>

#include "core/json.h"
#include "engine/pe/pe_directories.h"
#include "platform/mapped_file.h"

namespace {

namespace pe = zuvo::engine::pe;
using zuvo::Json;

// Turns each byte into the Unicode character of the same number and writes it as UTF-8, so a name
// with arbitrary bytes still gives valid JSON text and no byte is lost. A reader gets the stored
// bytes back by taking one byte per character.
std::string Latin1(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative, pass the test below as ASCII
    // and be copied through raw.
    auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // Two bytes cover 0x80 to 0xFF: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// Runs each directory reader in turn on the parsed image and keeps absence visible: a reader that
// returns nullopt gives null, while a structure that is present but has no entries gives an empty
// array or a count of 0. A comparison with another reader has to keep the two apart.
Json Dump(const pe::Image& image) {
  Json j = Json::object();
  const pe::FileHeader& fh = image.file_header();
  j["file_header"] = {{"Machine", fh.Machine},
                      {"NumberOfSections", fh.NumberOfSections},
                      {"TimeDateStamp", fh.TimeDateStamp},
                      {"PointerToSymbolTable", fh.PointerToSymbolTable},
                      {"NumberOfSymbols", fh.NumberOfSymbols},
                      {"SizeOfOptionalHeader", fh.SizeOfOptionalHeader},
                      {"Characteristics", fh.Characteristics}};
  // Null when SizeOfOptionalHeader is 0 or the header starts too near the end of the file for its
  // magic. BaseOfData and Win32VersionValue are parsed but not printed.
  if (const auto& oh = image.optional_header()) {
    Json o = {{"Magic", oh->Magic},
              {"MajorLinkerVersion", oh->MajorLinkerVersion},
              {"MinorLinkerVersion", oh->MinorLinkerVersion},
              {"SizeOfCode", oh->SizeOfCode},
              {"SizeOfInitializedData", oh->SizeOfInitializedData},
              {"SizeOfUninitializedData", oh->SizeOfUninitializedData},
              {"AddressOfEntryPoint", oh->AddressOfEntryPoint},
              {"BaseOfCode", oh->BaseOfCode},
              {"ImageBase", oh->ImageBase},
              {"SectionAlignment", oh->SectionAlignment},
              {"FileAlignment", oh->FileAlignment},
              {"MajorOperatingSystemVersion", oh->MajorOperatingSystemVersion},
              {"MinorOperatingSystemVersion", oh->MinorOperatingSystemVersion},
              {"MajorImageVersion", oh->MajorImageVersion},
              {"MinorImageVersion", oh->MinorImageVersion},
              {"MajorSubsystemVersion", oh->MajorSubsystemVersion},
              {"MinorSubsystemVersion", oh->MinorSubsystemVersion},
              {"SizeOfImage", oh->SizeOfImage},
              {"SizeOfHeaders", oh->SizeOfHeaders},
              {"CheckSum", oh->CheckSum},
              {"Subsystem", oh->Subsystem},
              {"DllCharacteristics", oh->DllCharacteristics},
              {"SizeOfStackReserve", oh->SizeOfStackReserve},
              {"SizeOfStackCommit", oh->SizeOfStackCommit},
              {"SizeOfHeapReserve", oh->SizeOfHeapReserve},
              {"SizeOfHeapCommit", oh->SizeOfHeapCommit},
              {"LoaderFlags", oh->LoaderFlags},
              {"NumberOfRvaAndSizes", oh->NumberOfRvaAndSizes}};
    Json dirs = Json::array();
    // Each entry is a pair, address first. The list can be shorter than the NumberOfRvaAndSizes
    // printed above: a header that declares 20 gives at most 16 pairs.
    for (const auto& d : oh->DataDirectories) dirs.push_back({d.VirtualAddress, d.Size});
    o["DataDirectories"] = dirs;
    j["optional_header"] = o;
  } else {
    j["optional_header"] = nullptr;
  }
  // May hold fewer entries than NumberOfSections, since parsing stops at kMaxSections or at a
  // truncated table. Addresses and sizes are the stored values, before the rounding used for RVA
  // lookup.
  Json sections = Json::array();
  for (const pe::Section& s : image.sections()) {
    sections.push_back({{"Name", Latin1(s.NameBytes())},
                        {"VirtualSize", s.VirtualSize},
                        {"VirtualAddress", s.VirtualAddress},
                        {"SizeOfRawData", s.SizeOfRawData},
                        {"PointerToRawData", s.PointerToRawData},
                        {"Characteristics", s.Characteristics}});
  }
  j["sections"] = sections;

  if (auto imports = pe::ReadImports(image)) {
    Json list = Json::array();
    for (const auto& d : *imports) {
      Json functions = Json::array();
      for (const auto& f : d.functions) {
        // The JSON type tells the two kinds apart: a number is an ordinal, a string is a name.
        if (f.by_ordinal) {
          functions.push_back(f.ordinal);
        } else {
          functions.push_back(Latin1(f.name));
        }
      }
      list.push_back({{"dll", Latin1(d.dll)}, {"functions", functions}});
    }
    j["imports"] = list;
  } else {
    j["imports"] = nullptr;
  }
  if (auto exports = pe::ReadExports(image)) {
    Json symbols = Json::array();
    for (const auto& s : exports->symbols) {
      symbols.push_back({{"ordinal", s.ordinal},
                         {"address", s.address},
                         {"name", s.name.empty() ? Json(nullptr) : Json(Latin1(s.name))}});
    }
    j["exports"] = symbols;
  } else {
    j["exports"] = nullptr;
  }
  // Stays an empty array both without resources and without version information; resource_types is
  // null only in the first case.
  Json versions = Json::array();
  if (auto resources = pe::ReadResources(image)) {
    for (const auto& info : pe::ReadVersionInfo(image, *resources)) {
      Json v = Json::object();
      v["FileFlags"] = info.fixed ? Json(info.fixed->FileFlags) : Json(nullptr);
      Json tables = Json::array();
      for (const auto& table : info.string_tables) {
        Json strings = Json::object();
        // Key and value are already UTF-8, so they must not go through Latin1, which would encode
        // them twice. When a table repeats a key, the last value wins.
        for (const auto& s : table.strings) strings[s.key] = s.value;
        tables.push_back({{"key", table.key}, {"strings", strings}});
      }
      v["string_tables"] = tables;
      versions.push_back(v);
    }
    // Counts the entries of the root level only, not the resources below them.
    j["resource_types"] = resources->entries.size();
  } else {
    j["resource_types"] = nullptr;
  }
  j["versions"] = versions;
  auto debug = pe::ReadDebug(image);
  j["debug_count"] = debug ? Json(debug->size()) : Json(nullptr);
  auto tls = pe::ReadTls(image);
  // The stored address of the callback table, not a number of callbacks.
  j["tls_callbacks"] = tls ? Json(tls->AddressOfCallBacks) : Json(nullptr);
  auto config = pe::ReadLoadConfig(image);
  j["load_config"] = config ? Json({{"Size", config->Size},
                                    {"SEHandlerTable", config->SEHandlerTable},
                                    {"GuardCFFunctionTable", config->GuardCFFunctionTable}})
                            : Json(nullptr);
  auto rich = pe::ReadRichHeader(image);
  j["rich_records"] = rich ? Json(rich->records.size()) : Json(nullptr);
  auto overlay = image.OverlayStart();
  j["overlay_start"] = overlay ? Json(*overlay) : Json(nullptr);
  return j;
}

}  // namespace

// Prints one line per argument, in order, and carries on past files that cannot be read. The exit
// status is 2 for missing arguments and otherwise 0, even if every file gave null.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zuvopedump FILE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    Json line = Json::object();
    line["path"] = argv[i];
    // The 64-bit operand is needed because shifting a plain int by 32 is undefined. The mapping is
    // declared before the image, and so destroyed after it, because the image keeps only a view of
    // these bytes.
    auto mapping = zuvo::platform::MappedFile::Open(argv[i], uint64_t{1} << 32);
    std::optional<pe::Image> image;
    if (mapping) image = pe::Image::Parse(mapping->bytes());
    // Null covers both a file that could not be opened and one that Parse rejected; the output
    // does not tell them apart.
    line["pe"] = image ? Dump(*image) : Json(nullptr);
    std::cout << zuvo::DumpCompact(line) << '\n';
  }
  return 0;
}
