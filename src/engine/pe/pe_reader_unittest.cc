/*
 * Builds small PE images in memory with PeBuilder, parses them with Image::Parse and checks what
 * the directory readers return. Tests that need a malformed image change the section bytes or the
 * builder's fields before Build, so the expected offsets can be worked out from the layout the
 * builder uses. The file string is kept in a local variable for as long as the image made from it
 * is in use. The last test checks no values; it runs the readers over randomly damaged copies of
 * one image.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/pe/pe_directories.h"
#include "engine/pe/pe_image.h"
#include "engine/pe/testing/pe_builder.h"

namespace zuvo::engine::pe {
namespace {

using testing::Append32;
using testing::ImportSection;
using testing::PeBuilder;
using testing::Put16;
using testing::Put32;
using testing::ResourceSection;
using testing::RichStub;
using testing::VersionResource;

// The length is passed explicitly because an image is full of NUL bytes, and the cast is needed
// because std::string holds char.
Bytes View(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The 0x300 data bytes are padded to 0x400 in the file, so RVAs 0x1000 to 0x13FF are backed by
// file bytes, while the section extends to 0x2FFF in memory. A plain read returns what the file
// has, possibly nothing; an exact read fails if it would come up short.
TEST(PeImage, ReadsAtRvasWithinWhatTheFileHolds) {
  PeBuilder b;
  std::string data(0x300, '\0');
  // Byte i holds the low 8 bits of i, so the content of a read shows where it started.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  b.sections.push_back({".text", 0x1000, 0x2000, data});  // raw 0x400, virtual 0x2000
  std::string file = b.Build();
  auto image = Image::Parse(View(file));
  ASSERT_TRUE(image);
  auto start = image->ReadAtRva(0x1000, 4);
  ASSERT_TRUE(start);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(start->data()), 4),
            std::string("\0\1\2\3", 4));
  EXPECT_EQ(image->ReadAtRva(0x13FE, 100)->size(), 2u);  // cut at the raw data's end
  EXPECT_EQ(image->ReadAtRva(0x1800, 4)->size(), 0u);    // zero-filled in memory only
  EXPECT_FALSE(image->ReadExactAtRva(0x13FE, 4));
  EXPECT_EQ(image->ReadAtRva(0x2, 2)->size(), 2u);        // the headers
  EXPECT_FALSE(image->ReadAtRva(0x100000, 4));            // nothing holds it
  EXPECT_EQ(*image->RvaToOffset(0x1010), 0x200u + 0x10);  // headers take 0x200
}

// The builder really writes 40 directory slots, and the section headers follow all of them.
// Finding ".text" therefore shows that the section table is located by the stored header size and
// not by the capped number of directories.
TEST(PeImage, DirectoryTableIsCappedAtSixteen) {
  PeBuilder b;
  b.number_of_rva_and_sizes = 40;
  b.sections.push_back({".text", 0x1000, 0, std::string(16, 'x')});
  std::string file = b.Build();
  auto image = Image::Parse(View(file));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->optional_header()->NumberOfRvaAndSizes, 40u);
  EXPECT_EQ(image->optional_header()->DataDirectories.size(), 16u);
  EXPECT_EQ(image->sections().size(), 1u);
  EXPECT_EQ(image->sections()[0].NameBytes(), ".text");
}

TEST(PeImage, OverlayStartCountsDirectoriesInsideTheFile) {
  PeBuilder b;
  b.sections.push_back({".text", 0x1000, 0, std::string(16, 'x')});
  // Headers and the padded section take 0x200 bytes each, so this is 0x400.
  const size_t end = b.ImageEnd();
  b.appended = std::string(0x100, 'd') + "tail";
  // A debug directory placed after the sections, by file offset.
  b.SetDirectory(6, static_cast<uint32_t>(end), 0x100);
  std::string file = b.Build();
  auto image = Image::Parse(View(file));
  ASSERT_TRUE(image);
  // 0x400 + 0x100 gives 0x500, which leaves just "tail" as the overlay.
  EXPECT_EQ(*image->OverlayStart(), end + 0x100);
  // A directory with a size running past the end moves nothing.
  b.SetDirectory(6, static_cast<uint32_t>(end), 0x10000);
  // The file is 0x504 bytes long, so a directory reaching to 0x10400 is ignored and the overlay
  // starts right after the sections.
  file = b.Build();
  image = Image::Parse(View(file));
  EXPECT_EQ(*image->OverlayStart(), end);
}

TEST(PeDirectories, ExportsNamedThenByOrdinalSkippingEmptySlots) {
  PeBuilder b;
  const uint32_t va = 0x1000;
  std::string s(0x200, '\0');
  // Export directory at 0; functions at 0x40 (4 slots), names at 0x60,
  // ordinals at 0x70, strings from 0x80.
  Put32(s, 12, va + 0x80);  // Name
  Put32(s, 16, 10);         // Base
  Put32(s, 20, 4);          // NumberOfFunctions
  Put32(s, 24, 2);          // NumberOfNames
  Put32(s, 28, va + 0x40);
  Put32(s, 32, va + 0x60);
  Put32(s, 36, va + 0x70);
  Put32(s, 0x40, 0x1100);     // slot 0: named "Beta"
  Put32(s, 0x44, 0);          // slot 1: empty
  Put32(s, 0x48, 0x1200);     // slot 2: ordinal only
  Put32(s, 0x4C, va + 0x10);  // slot 3: forwarded (inside the directory), named "Alpha"
  Put32(s, 0x60, va + 0x90);
  Put32(s, 0x64, va + 0xA0);
  // The first name belongs to slot 3 and the second to slot 0, so the symbols must come out in
  // name order and not in slot order.
  Put16(s, 0x70, 3);
  Put16(s, 0x72, 0);
  s.replace(0x80, 8, std::string("lib.dll\0", 8));
  s.replace(0x90, 6, std::string("Alpha\0", 6));
  s.replace(0xA0, 5, std::string("Beta\0", 5));
  b.sections.push_back({".edata", va, 0, s, 0x40000040});
  // The range 0x1000 to 0x103F takes in slot 3's address 0x1010 but not 0x1100 or 0x1200, so one
  // symbol alone counts as forwarded.
  b.SetDirectory(0, va, 0x40);
  std::string file = b.Build();
  auto image = Image::Parse(View(file));
  auto exports = ReadExports(*image);
  ASSERT_TRUE(exports);
  EXPECT_EQ(exports->dll, "lib.dll");
  ASSERT_EQ(exports->symbols.size(), 3u);
  EXPECT_EQ(exports->symbols[0].name, "Alpha");
  // Base 10 plus slot 3.
  EXPECT_EQ(exports->symbols[0].ordinal, 13u);
  EXPECT_TRUE(exports->symbols[0].forwarded);
  EXPECT_EQ(exports->symbols[1].name, "Beta");
  // Slot 2 has no name and comes from the second pass; the empty slot 1 is dropped but still uses
  // up ordinal 11.
  EXPECT_EQ(exports->symbols[2].name, "");
  EXPECT_EQ(exports->symbols[2].ordinal, 12u);
}

TEST(PeDirectories, ImportsFallBackToTheAddressTable) {
  PeBuilder b;
  // ImportSection points both thunk fields at the same table, so clearing the first one below
  // leaves the functions reachable through FirstThunk.
  std::string s = ImportSection(0x1000, true, {{"a.dll", {"One", "#2"}}});
  Put32(s, 0, 0);  // no OriginalFirstThunk
  b.sections.push_back({".idata", 0x1000, 0, s, 0xC0000040});
  // Room for one descriptor and the zero terminator, 20 bytes each.
  b.SetDirectory(1, 0x1000, 40);
  std::string file = b.Build();
  auto image = Image::Parse(View(file));
  auto imports = ReadImports(*image);
  ASSERT_TRUE(imports);
  ASSERT_EQ(imports->size(), 1u);
  EXPECT_EQ((*imports)[0].dll, "a.dll");
  ASSERT_EQ((*imports)[0].functions.size(), 2u);
  EXPECT_EQ((*imports)[0].functions[0].name, "One");
  EXPECT_TRUE((*imports)[0].functions[1].by_ordinal);
  EXPECT_EQ((*imports)[0].functions[1].ordinal, 2);
}

TEST(PeDirectories, RichHeaderIsDecodedWithItsKey) {
  PeBuilder b;
  // The stub lands at 0x80: "DanS" and the pads fill 16 bytes, the three records 24, and "Rich"
  // follows at 0xA8.
  b.dos_stub =
      RichStub(0xA5A5F00D, {{0x00930000 | 30729, 5}, {0x01050000 | 24215, 1}, {0x00010000, 200}});
  b.sections.push_back({".text", 0x1000, 0, std::string(16, 'x')});
  std::string file = b.Build();
  auto rich = ReadRichHeader(*Image::Parse(View(file)));
  ASSERT_TRUE(rich);
  EXPECT_EQ(rich->key, 0xA5A5F00Du);
  ASSERT_EQ(rich->records.size(), 3u);
  EXPECT_EQ(rich->records[0], std::make_pair(0x00930000u | 30729, 5u));
  EXPECT_EQ(rich->records[2].second, 200u);

  std::string broken = b.dos_stub;
  // Byte 4 is the low byte of the first pad. The pads are stored as the bare key, so one flipped
  // bit is enough to have the header refused.
  broken[4] ^= 1;  // a padding dword no longer decodes to 0
  b.dos_stub = broken;
  file = b.Build();
  EXPECT_FALSE(ReadRichHeader(*Image::Parse(View(file))));
}

TEST(PeDirectories, ResourceCyclesEndTheWalk) {
  PeBuilder b;
  // Two types give a root directory of 16 + 2 * 8 = 32 bytes, so the directory of type 3 starts at
  // offset 32 and its first entry at 48.
  std::string rs = ResourceSection(0x1000, {{3, 1, 1033, "icon"}, {10, 1, 0, "data"}});
  // Point the name level of the first type back at the root directory.
  const uint32_t type_dir = 0x80000000u | (16 + 8 * 2);
  // Byte 23 is the high byte of the first root entry's target; its top bit must be set for a
  // subdirectory.
  ASSERT_EQ(static_cast<uint8_t>(rs[20 + 3]) & 0x80, 0x80);
  Put32(rs, 16 + 8 * 2 + 16 + 4, 0x80000000u);  // first name entry -> root
  (void)type_dir;
  b.sections.push_back({".rsrc", 0x1000, 0, rs, 0x40000040});
  b.SetDirectory(2, 0x1000, static_cast<uint32_t>(rs.size()));
  std::string file = b.Build();
  auto tree = ReadResources(*Image::Parse(View(file)));
  ASSERT_TRUE(tree);
  // The cycle ends the entry loop of type 3's directory, which is returned empty and not as a
  // failure, so the root keeps both types.
  EXPECT_EQ(tree->entries.size(), 2u);
}

TEST(PeDirectories, VersionStringsAndFixedInfo) {
  PeBuilder b;
  // Two string tables; the empty value in the first checks that a string holding just its NUL is
  // kept and not skipped.
  std::string version = VersionResource(
      0x8, {{{u"ProductName", u"Zuvo"}, {u"Empty", u""}}, {{u"FileVersion", u"1.2"}}});
  std::string rs = ResourceSection(0x1000, {{16, 1, 1033, version}});
  b.sections.push_back({".rsrc", 0x1000, 0, rs, 0x40000040});
  b.SetDirectory(2, 0x1000, static_cast<uint32_t>(rs.size()));
  std::string file = b.Build();
  auto image = Image::Parse(View(file));
  auto infos = ReadVersionInfo(*image, *ReadResources(*image));
  ASSERT_EQ(infos.size(), 1u);
  ASSERT_TRUE(infos[0].fixed);
  // The standard signature of the fixed part; finding it shows that the value was located at the
  // right alignment.
  EXPECT_EQ(infos[0].fixed->Signature, 0xFEEF04BDu);
  EXPECT_EQ(infos[0].fixed->FileFlags, 0x8u);
  ASSERT_EQ(infos[0].string_tables.size(), 2u);
  EXPECT_EQ(infos[0].string_tables[0].key, "040904b0");
  ASSERT_EQ(infos[0].string_tables[0].strings.size(), 2u);
  EXPECT_EQ(infos[0].string_tables[0].strings[0].key, "ProductName");
  EXPECT_EQ(infos[0].string_tables[0].strings[0].value, "Zuvo");
  EXPECT_EQ(infos[0].string_tables[0].strings[1].value, "");
  EXPECT_EQ(infos[0].string_tables[1].strings[0].value, "1.2");
}

// Every directory reader on thousands of damaged variants of a full image:
// no crash, no endless loop (the sanitizer build turns overreads into
// failures).
TEST(PeDirectories, SurvivesRandomDamage) {
  PeBuilder b;
  b.dos_stub = RichStub(0x1111, {{1, 2}});
  b.sections.push_back({".text", 0x1000, 0, std::string(64, '\x90')});
  b.sections.push_back(
      {".idata", 0x2000, 0, ImportSection(0x2000, false, {{"k.dll", {"A", "#3"}}}), 0xC0000040});
  std::string rs = ResourceSection(
      0x3000, {{16, 1, 1033, VersionResource(1, {{{u"A", u"B"}}})}, {3, 1, 1033, "ico"}});
  b.sections.push_back({".rsrc", 0x3000, 0, rs, 0x40000040});
  b.SetDirectory(1, 0x2000, 40);
  b.SetDirectory(2, 0x3000, static_cast<uint32_t>(rs.size()));
  // The debug, TLS, load-configuration and export directories point into the import section, so
  // their readers find readable bytes that were not written for them. The size 56 makes two
  // 28-byte debug entries.
  b.SetDirectory(6, 0x2000, 56);
  b.SetDirectory(9, 0x2000, 24);
  b.SetDirectory(10, 0x2000, 64);
  b.SetDirectory(0, 0x2004, 40);
  const std::string original = b.Build();
  // The fixed seed makes the damage the same on each run, so a failing round can be reproduced.
  std::mt19937 rng(99);
  for (int round = 0; round < 3000; ++round) {
    std::string file = original;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t at = rng() % file.size();
      switch (rng() % 3) {
        case 0:
          file[at] = static_cast<char>(rng());
          break;
        case 1:
          // Overwrites a whole aligned dword, since offsets and counts are stored that way. About
          // one time in four it is all ones, to provoke overflow in sums.
          Put32(file, at & ~size_t{3}, rng() % 4 ? static_cast<uint32_t>(rng()) : 0xFFFFFFFFu);
          break;
        case 2:
          // Cuts the file but keeps at least one byte, so the modulo by file.size() above does not
          // divide by zero.
          file.resize(at + 1);
          break;
      }
    }
    auto image = Image::Parse(View(file));
    // Damage to the headers can make the parse fail, and then there is nothing to hand to the
    // readers.
    if (!image) continue;
    ReadImports(*image);
    ReadExports(*image);
    if (auto tree = ReadResources(*image)) ReadVersionInfo(*image, *tree);
    ReadDebug(*image);
    ReadTls(*image);
    ReadLoadConfig(*image);
    ReadRichHeader(*image);
    image->OverlayStart();
  }
}

}  // namespace
}  // namespace zuvo::engine::pe
