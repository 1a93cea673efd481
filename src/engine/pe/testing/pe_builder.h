// Writes PE images byte by byte for the tests, so that every edge case gets a
// small fixture of its own. Nothing here depends on the reader under test.
#ifndef ZUVO_ENGINE_PE_TESTING_PE_BUILDER_H_
#define ZUVO_ENGINE_PE_TESTING_PE_BUILDER_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuvo::engine::pe::testing {

// Little-endian writers.
inline void Put16(std::string& out, size_t at, uint16_t v) {
  // Writes past the end grow the string with zeros, which is why the Append functions can simply
  // write at size().
  if (out.size() < at + 2) out.resize(at + 2, '\0');
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}
// The low half goes first; with Put16 doing the same for bytes, 0x12345678 is stored as 78 56 34
// 12.
inline void Put32(std::string& out, size_t at, uint32_t v) {
  Put16(out, at, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void Put64(std::string& out, size_t at, uint64_t v) {
  Put32(out, at, static_cast<uint32_t>(v));
  Put32(out, at + 4, static_cast<uint32_t>(v >> 32));
}
inline void Append16(std::string& out, uint16_t v) {
  Put16(out, out.size(), v);
}
inline void Append32(std::string& out, uint32_t v) {
  Put32(out, out.size(), v);
}
inline void Append64(std::string& out, uint64_t v) {
  Put64(out, out.size(), v);
}
// Alignment counts from the start of the string and must not be 0.
inline void PadTo(std::string& out, size_t alignment) {
  while (out.size() % alignment) out.push_back('\0');
}
// Works for any nonzero `a`, not just powers of two: AlignUp(432, 512) is 512.
inline size_t AlignUp(size_t v, size_t a) {
  return (v + a - 1) / a * a;
}

struct SectionSpec {
  std::string name;  // up to 8 bytes, NUL padded
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;  // 0: the data size
  std::string data;
  uint32_t characteristics = 0x60000020;  // code, execute, read
  // The two overrides change the section header alone; Layout and the data written still follow
  // data.size(), so a test can make header and contents disagree.
  std::optional<uint32_t> raw_size;       // as stored, instead of the aligned data size
  std::optional<uint32_t> raw_pointer;    // as stored, instead of where the data lands
};

// Set the fields, then call Build. Build changes nothing in the builder, so a test can alter a
// field and build again. Sections are placed in the file in vector order, whatever their virtual
// addresses.
struct PeBuilder {
  bool pe32_plus = true;
  uint16_t machine = 0x8664;
  uint32_t timestamp = 1600000000;
  uint16_t characteristics = 0x0022;  // executable image, large address aware
  uint16_t subsystem = 3;
  uint32_t entry_point = 0x1000;
  // Stored as given, and that many slots are written; those beyond 16 are zero.
  uint32_t number_of_rva_and_sizes = 16;
  uint32_t file_alignment = 0x200;
  uint32_t section_alignment = 0x1000;
  std::array<std::pair<uint32_t, uint32_t>, 16> directories{};  // (VA, Size)
  std::vector<SectionSpec> sections;
  std::string dos_stub;  // bytes from 0x80 on, before the PE header (a Rich header)
  std::string appended;  // bytes after the image (an overlay)

  // `index` is the PE directory number and must be 0 to 15, as it is not checked. Examples are 0
  // for exports, 1 for imports, 2 for resources and 6 for debug.
  void SetDirectory(int index, uint32_t va, uint32_t size) { directories[index] = {va, size}; }

  // The file offset where `appended` will start.
  size_t ImageEnd() const { return Layout().second; }

  std::string Build() const {
    auto [raw_offsets, end] = Layout();
    std::string out;
    // Must be computed exactly as in HeadersSize, or the headers would no longer fit the offsets
    // Layout returned.
    const size_t lfanew = AlignUp(0x80 + dos_stub.size(), 8);
    out.resize(lfanew, '\0');
    out[0] = 'M';
    out[1] = 'Z';
    Put32(out, 0x3C, static_cast<uint32_t>(lfanew));
    // Replaces as many bytes as it inserts, so the PE header offset stored above stays right.
    out.replace(0x80, dos_stub.size(), dos_stub);
    // The explicit length keeps the two NULs, which a plain literal would lose.
    out += std::string("PE\0\0", 4);
    // 112 or 96 bytes of fixed fields and 8 per directory; PE32+ with 16 directories gives 240.
    const uint16_t optional_size =
        static_cast<uint16_t>((pe32_plus ? 112 : 96) + 8 * number_of_rva_and_sizes);
    Append16(out, machine);
    Append16(out, static_cast<uint16_t>(sections.size()));
    Append32(out, timestamp);
    Append32(out, 0);
    Append32(out, 0);
    Append16(out, optional_size);
    Append16(out, characteristics);
    // Start of the optional header, remembered so that the section headers can be placed exactly
    // optional_size bytes further on.
    const size_t opt = out.size();
    Append16(out, pe32_plus ? 0x20B : 0x10B);
    out.push_back(14);  // linker version
    out.push_back(0);
    uint32_t code = 0, init = 0;
    for (const auto& s : sections) {
      // 0x20 marks code and 0x40 initialized data; a section with both flags counts in both sums.
      if (s.characteristics & 0x20)
        code += static_cast<uint32_t>(AlignUp(s.data.size(), file_alignment));
      if (s.characteristics & 0x40)
        init += static_cast<uint32_t>(AlignUp(s.data.size(), file_alignment));
    }
    Append32(out, code);
    Append32(out, init);
    Append32(out, 0);
    Append32(out, entry_point);
    Append32(out, 0x1000);  // BaseOfCode
    // Both branches write 8 bytes: PE32+ has a 64-bit image base and no BaseOfData, PE32 has
    // BaseOfData and a 32-bit base.
    if (pe32_plus) {
      Append64(out, 0x140000000ull);
    } else {
      Append32(out, 0x2000);  // BaseOfData
      Append32(out, 0x400000);
    }
    Append32(out, section_alignment);
    Append32(out, file_alignment);
    Append16(out, 6);  // OS version
    Append16(out, 0);
    Append16(out, 1);  // image version
    Append16(out, 2);
    Append16(out, 6);  // subsystem version
    Append16(out, 0);
    Append32(out, 0);  // Win32VersionValue
    // The headers occupy the first alignment unit. A section at 0x1000 with 16 bytes then raises
    // the size to 0x2000.
    uint32_t image_size = static_cast<uint32_t>(section_alignment);
    for (const auto& s : sections) {
      uint32_t vs = s.virtual_size ? s.virtual_size : static_cast<uint32_t>(s.data.size());
      image_size = std::max<uint32_t>(
          image_size, static_cast<uint32_t>(AlignUp(s.virtual_address + vs, section_alignment)));
    }
    Append32(out, image_size);
    Append32(out, static_cast<uint32_t>(HeadersSize()));
    Append32(out, 0x12345);  // CheckSum
    Append16(out, subsystem);
    Append16(out, 0x8160);  // DllCharacteristics
    // Stack reserve and commit, then heap reserve and commit. These four wider fields are the 16
    // bytes by which the PE32+ header is longer.
    if (pe32_plus) {
      Append64(out, 0x100000);
      Append64(out, 0x1000);
      Append64(out, 0x100000);
      Append64(out, 0x1000);
    } else {
      Append32(out, 0x100000);
      Append32(out, 0x1000);
      Append32(out, 0x100000);
      Append32(out, 0x1000);
    }
    Append32(out, 0);  // LoaderFlags
    Append32(out, number_of_rva_and_sizes);
    for (uint32_t i = 0; i < number_of_rva_and_sizes; ++i) {
      // The array has 16 elements, so slots beyond them must not index it.
      Append32(out, i < 16 ? directories[i].first : 0);
      Append32(out, i < 16 ? directories[i].second : 0);
    }
    out.resize(opt + optional_size, '\0');
    for (size_t i = 0; i < sections.size(); ++i) {
      const SectionSpec& s = sections[i];
      // Longer names are cut, as the field has exactly 8 bytes and need not end in a NUL.
      std::string name = s.name.substr(0, 8);
      name.resize(8, '\0');
      out += name;
      Append32(out, s.virtual_size ? s.virtual_size : static_cast<uint32_t>(s.data.size()));
      Append32(out, s.virtual_address);
      Append32(out, s.raw_size ? *s.raw_size
                               : static_cast<uint32_t>(AlignUp(s.data.size(), file_alignment)));
      Append32(out, s.raw_pointer ? *s.raw_pointer : static_cast<uint32_t>(raw_offsets[i]));
      // Relocation and line-number pointers and counts, none of which are used here.
      Append32(out, 0);
      Append32(out, 0);
      Append16(out, 0);
      Append16(out, 0);
      Append32(out, s.characteristics);
    }
    out.resize(HeadersSize(), '\0');
    for (size_t i = 0; i < sections.size(); ++i) {
      out.resize(raw_offsets[i], '\0');
      out += sections[i].data;
      // Pads to the file alignment, so the next section begins at the offset Layout computed for
      // it.
      out.resize(AlignUp(out.size(), file_alignment), '\0');
    }
    out.resize(end, '\0');
    // Added without padding, so the file ends with the last appended byte.
    out += appended;
    return out;
  }

 private:
  // Signature 4, file header 20, optional header, and 40 per section. With no stub, one section
  // and 16 directories that is 128 + 4 + 20 + 240 + 40 = 432, rounded up to 0x200.
  size_t HeadersSize() const {
    size_t lfanew = AlignUp(0x80 + dos_stub.size(), 8);
    size_t optional_size = (pe32_plus ? 112 : 96) + 8 * number_of_rva_and_sizes;
    return AlignUp(lfanew + 4 + 20 + optional_size + 40 * sections.size(), file_alignment);
  }
  // Returns the file offset of each section's data and the end of the last one. A section without
  // data takes no room and shares its offset with whatever follows.
  std::pair<std::vector<size_t>, size_t> Layout() const {
    std::vector<size_t> offsets;
    size_t at = HeadersSize();
    for (const auto& s : sections) {
      offsets.push_back(at);
      at += AlignUp(s.data.size(), file_alignment);
    }
    return {offsets, at};
  }
};

// An import section at `va`: the descriptors at its start. A function name
// of the form "#N" is an import by ordinal N.
inline std::string ImportSection(
    uint32_t va, bool pe32_plus,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& dlls) {
  const size_t width = pe32_plus ? 8 : 4;
  // One descriptor more than there are DLLs; the extra one stays zero and ends the table.
  std::string out((dlls.size() + 1) * 20, '\0');
  std::vector<size_t> thunk_at;
  for (const auto& [dll, functions] : dlls) {
    thunk_at.push_back(out.size());
    // All thunk tables are reserved before any name is written, each with one spare zero thunk as
    // its terminator. The names can then be appended without moving a table.
    out.resize(out.size() + (functions.size() + 1) * width, '\0');
  }
  for (size_t d = 0; d < dlls.size(); ++d) {
    const auto& [dll, functions] = dlls[d];
    size_t name_at = out.size();
    out += dll;
    out.push_back('\0');
    PadTo(out, 2);
    for (size_t f = 0; f < functions.size(); ++f) {
      uint64_t thunk;
      if (!functions[f].empty() && functions[f][0] == '#') {
        // "#2" becomes 2 with the top bit set. The text after # must be a number, or std::stoul
        // throws.
        thunk = std::stoul(functions[f].substr(1)) |
                (pe32_plus ? 0x8000000000000000ull : 0x80000000ull);
      } else {
        size_t hint_at = out.size();
        // The hint is simply the function's position in the list.
        Append16(out, static_cast<uint16_t>(f));
        out += functions[f];
        out.push_back('\0');
        PadTo(out, 2);
        // An RVA, so `va` must be the address at which the section is later placed.
        thunk = va + hint_at;
      }
      if (pe32_plus) {
        Put64(out, thunk_at[d] + f * width, thunk);
      } else {
        Put32(out, thunk_at[d] + f * width, static_cast<uint32_t>(thunk));
      }
    }
    // Both thunk fields name the same table, as in an image that is not bound; a test can clear
    // one and still reach the functions.
    Put32(out, d * 20 + 0, static_cast<uint32_t>(va + thunk_at[d]));   // OriginalFirstThunk
    Put32(out, d * 20 + 12, static_cast<uint32_t>(va + name_at));      // Name
    Put32(out, d * 20 + 16, static_cast<uint32_t>(va + thunk_at[d]));  // FirstThunk
  }
  return out;
}

struct ResourceItem {
  uint32_t type;
  uint32_t name;
  uint32_t language;
  std::string data;
};

// A resource section at `va`: the tree (type, name, language) at its start,
// then the data entries, then the data.
inline std::string ResourceSection(uint32_t va, const std::vector<ResourceItem>& items) {
  // The maps sort types and names by id, so the tree does not follow the order of `items`; the
  // innermost vectors hold indices into it.
  std::map<uint32_t, std::map<uint32_t, std::vector<size_t>>> tree;
  for (size_t i = 0; i < items.size(); ++i) tree[items[i].type][items[i].name].push_back(i);
  auto dir_size = [](size_t n) { return 16 + 8 * n; };
  // Offsets of every directory, data entry and blob, in one layout pass.
  size_t at = dir_size(tree.size());
  std::map<uint32_t, size_t> type_dir;
  std::map<std::pair<uint32_t, uint32_t>, size_t> name_dir;
  for (auto& [type, names] : tree) {
    type_dir[type] = at;
    at += dir_size(names.size());
    for (auto& [name, langs] : names) {
      name_dir[{type, name}] = at;
      at += dir_size(langs.size());
    }
  }
  std::vector<size_t> entry_at(items.size()), blob_at(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    entry_at[i] = at;
    at += 16;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    blob_at[i] = at;
    // Blobs start at multiples of 4 from the section start, while the size stored in the data
    // entry leaves the padding out.
    at = AlignUp(at + items[i].data.size(), 4);
  }
  // The string has its full size from the start, so the writes below fill in places already laid
  // out.
  std::string out(at, '\0');
  auto write_dir = [&](size_t where, size_t n) {
    // Offset 14 is the count of entries with ids; the count of named entries at 12 stays 0.
    Put16(out, where + 14, static_cast<uint16_t>(n));
  };
  write_dir(0, tree.size());
  size_t t = 0;
  for (auto& [type, names] : tree) {
    Put32(out, 16 + 8 * t, type);
    // The top bit marks a subdirectory, and the offset counts from the section start.
    Put32(out, 16 + 8 * t + 4, static_cast<uint32_t>(0x80000000u | type_dir[type]));
    write_dir(type_dir[type], names.size());
    size_t n = 0;
    for (auto& [name, langs] : names) {
      size_t base = type_dir[type] + 16 + 8 * n;
      Put32(out, base, name);
      Put32(out, base + 4, static_cast<uint32_t>(0x80000000u | name_dir[{type, name}]));
      write_dir(name_dir[{type, name}], langs.size());
      for (size_t l = 0; l < langs.size(); ++l) {
        size_t i = langs[l];
        size_t lang_base = name_dir[{type, name}] + 16 + 8 * l;
        Put32(out, lang_base, items[i].language);
        // No top bit here: the language level points to a data entry.
        Put32(out, lang_base + 4, static_cast<uint32_t>(entry_at[i]));
        // The data entry holds an RVA, so `va` is added here and not to the offsets above.
        Put32(out, entry_at[i], static_cast<uint32_t>(va + blob_at[i]));
        Put32(out, entry_at[i] + 4, static_cast<uint32_t>(items[i].data.size()));
        out.replace(blob_at[i], items[i].data.size(), items[i].data);
      }
      ++n;
    }
    ++t;
  }
  return out;
}

inline std::string Utf16(const std::u16string& text) {
  std::string out;
  // Units are copied one by one, surrogates included, and no NUL is added.
  for (char16_t c : text) Append16(out, static_cast<uint16_t>(c));
  return out;
}

// One version-tree node; children come already padded.
inline std::string VersionNode(const std::u16string& key, const std::string& value,
                               uint16_t value_length, uint16_t type, const std::string& children) {
  // The 6 header bytes are reserved first and filled in last, because the length is known only
  // once the children are in place.
  std::string out(6, '\0');
  out += Utf16(key);
  Append16(out, 0);
  PadTo(out, 4);
  out += value;
  PadTo(out, 4);
  out += children;
  // Taken before the final padding, so the stored length leaves it out and a reader must align to
  // find the next sibling. Key "A" with value "B" and its NUL gives 6 + 4 = 10, padded to 12, plus
  // 4 makes 16.
  Put16(out, 0, static_cast<uint16_t>(out.size()));
  Put16(out, 2, value_length);
  Put16(out, 4, type);
  PadTo(out, 4);
  return out;
}

// A VS_VERSIONINFO with a fixed part (when `file_flags` is given) and one
// StringFileInfo table per entry of `tables`.
inline std::string VersionResource(
    std::optional<uint32_t> file_flags,
    const std::vector<std::vector<std::pair<std::u16string, std::u16string>>>& tables) {
  // Stays empty without `file_flags`, and the root then has a value length of 0.
  std::string fixed;
  if (file_flags) {
    const uint32_t fields[13] = {0xFEEF04BD,  0x10000, 0x10000, 0, 0x10000, 0, 0x3F,
                                 *file_flags, 0x40004, 1,       0, 0,       0};
    for (uint32_t f : fields) Append32(fixed, f);
  }
  std::string table_nodes;
  for (const auto& table : tables) {
    std::string strings;
    for (const auto& [key, value] : table) {
      // The value carries its NUL, and its length counts UTF-16 units with that NUL: "Zuvo" gives
      // 5.
      strings += VersionNode(key, Utf16(value) + std::string(2, '\0'),
                             static_cast<uint16_t>(value.size() + 1), 1, "");
    }
    // The tables all get the same key, so a test tells them apart by position.
    table_nodes += VersionNode(u"040904b0", "", 0, 1, strings);
  }
  std::string children = VersionNode(u"StringFileInfo", "", 0, 1, table_nodes);
  std::string translation;
  // Stored as 09 04 B0 04: language 0x0409, then code page 0x04B0, matching the table key above.
  Append32(translation, 0x04B00409);
  children +=
      VersionNode(u"VarFileInfo", "", 0, 1, VersionNode(u"Translation", translation, 4, 0, ""));
  // The root's value is binary, so its length is in bytes: 52 or 0.
  return VersionNode(u"VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), 0, children);
}

// The linker's Rich header: "DanS", three pads, (id, count) records, "Rich",
// the key; everything before "Rich" XORed with the key.
inline std::string RichStub(uint32_t key,
                            const std::vector<std::pair<uint32_t, uint32_t>>& records) {
  std::string out;
  Append32(out, 0x536E6144u ^ key);
  // The pads are zero before the XOR, so they appear as the key itself.
  Append32(out, key);
  Append32(out, key);
  Append32(out, key);
  for (auto [id, count] : records) {
    Append32(out, id ^ key);
    Append32(out, count ^ key);
  }
  // The marker and the key behind it stay unencoded, since a reader has to find them before it can
  // decode the rest.
  out += "Rich";
  Append32(out, key);
  return out;
}

}  // namespace zuvo::engine::pe::testing

#endif  // ZUVO_ENGINE_PE_TESTING_PE_BUILDER_H_
