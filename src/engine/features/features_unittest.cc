// The feature record of images written byte by byte, read back from real
// files through ExtractFeatures.
#include "engine/features/features.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "engine/features/block_sha256.h"
#include "engine/features/entropy.h"
#include "engine/features/sign_scanner.h"
#include "engine/features/whole_file.h"
#include "engine/pe/testing/pe_builder.h"
#include "platform/crypto.h"
#include "platform/file_contents.h"
#include "platform/filesystem.h"
#include "tests/support/test_support.h"

namespace zuvo::engine {
namespace {

using pe::testing::Append32;
using pe::testing::Append64;
using pe::testing::ImportSection;
using pe::testing::PadTo;
using pe::testing::PeBuilder;
using pe::testing::Put32;
using pe::testing::Put64;
using pe::testing::ResourceSection;
using pe::testing::RichStub;
using pe::testing::SectionSpec;
using pe::testing::VersionResource;

// A fixed clock in seconds since the Unix epoch, so that the timestamp checks give the same result
// whenever the tests run.
constexpr int64_t kNow = 1700000000;

// Each test describes an image with PeBuilder, has it written to a temporary folder and reads the
// features back through the path-based entry point, so opening, parsing and extraction are
// exercised together.
class FeaturesTest : public ::testing::Test {
 protected:
  // Each call writes a new file name, so a test can extract several images without one replacing
  // another. The signer stays unset, which leaves the verdict to the default verifier.
  std::optional<FeatureRecord> Extract(const std::string& bytes) {
    std::string path = dir_.WriteFile("sample" + std::to_string(counter_++) + ".exe", bytes);
    ExtractOptions options;
    options.now = kNow;
    return ExtractFeatures(path, options);
  }
  // EXPECT_TRUE does not end the test, so a missing record is replaced by an empty one. The Value
  // calls that follow then report missing features instead of reading an empty optional.
  FeatureRecord MustExtract(const std::string& bytes) {
    auto record = Extract(bytes);
    EXPECT_TRUE(record.has_value());
    return record ? *record : FeatureRecord{};
  }
  // A missing feature is reported by name and read as -12345.0, a number no test expects, so the
  // comparison around the call fails too.
  static double Value(const FeatureRecord& r, const std::string& name) {
    auto v = r.Get(name);
    EXPECT_TRUE(v.has_value()) << name;
    return v.value_or(-12345.0);
  }

  zuvo::testing::TempDir dir_;
  // Back at 0 for each test, because GoogleTest makes a new fixture object every time.
  int counter_ = 0;
};

// .text with the entry point; .rdata with imports, TLS, load configuration
// and a debug entry; .rsrc with a version resource and two icons.
PeBuilder FullImage() {
  PeBuilder b;
  // Two build-tool entries, each an id and a use count; RichHeaderCount is expected to be 2, not
  // the 10 uses they add up to.
  b.dos_stub = RichStub(0x1234ABCD, {{0x00FF0001, 3}, {0x01020304, 7}});
  // The flags combine code (0x20), executable (0x20000000) and readable (0x40000000), which makes
  // this the one executable section of the image.
  b.sections.push_back({".text", 0x1000, 0, std::string(0x300, '\xCC'), 0x60000020});

  // The address at which the section is loaded. Offsets into r become image addresses by adding
  // it, as the SetDirectory calls below do.
  const uint32_t rdata = 0x2000;
  // "#17" stands for an import by ordinal: it counts as an imported function but has no name to
  // list.
  std::string r = ImportSection(
      rdata, true,
      {{"KERNEL32.dll", {"CreateFileW", "ExitProcess", "#17"}}, {"USER32.dll", {"MessageBoxW"}}});
  // Import descriptors are 20 bytes each: one for each of the two DLLs and an empty one that ends
  // the table.
  const uint32_t import_size = 3 * 20;
  PadTo(r, 16);
  const uint32_t tls_at = static_cast<uint32_t>(r.size());
  r.resize(r.size() + 40, '\0');
  // The field holds a full virtual address, so the image base 0x140000000 is added, whereas the
  // directory entries below take addresses relative to that base. In the 64-bit layout it sits at
  // offset 24 of the 40-byte structure.
  Put64(r, tls_at + 24, 0x140000000ull + rdata + tls_at + 64);  // AddressOfCallBacks
  PadTo(r, 16);
  const uint32_t config_at = static_cast<uint32_t>(r.size());
  r.resize(r.size() + 148, '\0');
  Put32(r, config_at, 148);                   // Size: up to GuardFlags
  // The handler table pointer at offset 96 stays zero, which is why this image is expected to have
  // HasCFG set and HasSEHTable clear.
  Put64(r, config_at + 128, 0x140002F00ull);  // GuardCFFunctionTable
  PadTo(r, 16);
  const uint32_t debug_at = static_cast<uint32_t>(r.size());
  r.resize(r.size() + 28, '\0');
  // A debug directory entry takes 28 bytes, with its type at offset 12.
  Put32(r, debug_at + 12, 2);  // CodeView
  b.sections.push_back({".rdata", rdata, 0, r, 0x40000040});
  // The directory numbers are fixed by the PE format: 1 for imports, 9 for TLS, 10 for the load
  // configuration and 6 for debug data.
  b.SetDirectory(1, rdata, import_size);
  b.SetDirectory(9, rdata + tls_at, 40);
  b.SetDirectory(10, rdata + config_at, 148);
  b.SetDirectory(6, rdata + debug_at, 28);

  const uint32_t rsrc = 0x3000;
  // The flags are VS_FF_DEBUG (0x01) and VS_FF_SPECIALBUILD (0x20), so IsDebug and IsSpecialBuild
  // must read 1 and the other version flags 0. The empty ProductName checks that a key without
  // text has length 0.
  std::string version = VersionResource(
      0x01 | 0x20,
      {{{u"CompanyName", u"Zuvo"}, {u"FileDescription", u"Ünïcode 😀"}, {u"ProductName", u""}}});
  std::string icon(300, '\0');
  // Seven is odd, so the low byte of i * 7 runs through all 256 values before it repeats. The 300
  // bytes come close to 8 bits of entropy, well above the 5.0 asked of ResourceMaxEntropy.
  for (size_t i = 0; i < icon.size(); ++i) icon[i] = static_cast<char>(i * 7);
  // Types 16 and 3 are version information and icons. The second icon has another language, for a
  // ResourceLangCount of 2, and its 64 equal bytes give the lowest resource entropy, 0.
  std::string rs = ResourceSection(
      rsrc, {{16, 1, 1033, version}, {3, 1, 1033, icon}, {3, 2, 2052, std::string(64, 'A')}});
  b.sections.push_back({".rsrc", rsrc, 0, rs, 0x40000040});
  b.SetDirectory(2, rsrc, static_cast<uint32_t>(rs.size()));
  return b;
}

// Spells the names out instead of taking them from the extractor's own tables, so that a renamed,
// moved or dropped feature shows up as a difference. The groups add up to 45 + 32 + 28 + 50 + 25 +
// 95 + 256 + 256 + 19 = 806 names.
std::vector<std::string> ExpectedCatalogue() {
  std::vector<std::string> n = {"TrustSigned",
                                "FileEntropy",
                                "FileSize",
                                "Machine",
                                "NumberOfSections",
                                "TimeDateStamp",
                                "PointerToSymbolTable",
                                "NumberOfSymbols",
                                "SizeOfOptionalHeader",
                                "Characteristics",
                                "HasInvalidTimestamp",
                                "FileTimeException",
                                "Is64Bit",
                                "IsExe",
                                "IsDll",
                                "ExceptionCount",
                                "Magic",
                                "MajorLinkerVersion",
                                "MinorLinkerVersion",
                                "SizeOfCode",
                                "SizeOfInitializedData",
                                "SizeOfUninitializedData",
                                "AddressOfEntryPoint",
                                "BaseOfCode",
                                "ImageBase",
                                "SectionAlignment",
                                "FileAlignment",
                                "MajorOperatingSystemVersion",
                                "MinorOperatingSystemVersion",
                                "MajorImageVersion",
                                "MinorImageVersion",
                                "MajorSubsystemVersion",
                                "MinorSubsystemVersion",
                                "SizeOfImage",
                                "SizeOfHeaders",
                                "CheckSum",
                                "Subsystem",
                                "DllCharacteristics",
                                "SizeOfStackReserve",
                                "SizeOfStackCommit",
                                "SizeOfHeapReserve",
                                "SizeOfHeapCommit",
                                "LoaderFlags",
                                "NumberOfRvaAndSizes",
                                "IsDriver"};
  // The pairs alternate, size before address for each directory, instead of listing all sizes
  // first.
  for (int i = 0; i < 16; ++i) {
    n.push_back("DataDirectory_" + std::to_string(i) + "_Size");
    n.push_back("DataDirectory_" + std::to_string(i) + "_VA");
  }
  for (const char* s : {"SectionCount",
                        "SectionMaxEntropy",
                        "SectionMinEntropy",
                        "SectionMeanEntropy",
                        "SectionMaxRawSize",
                        "SectionMinRawSize",
                        "SectionMeanRawSize",
                        "SectionMaxVSize",
                        "SectionMinVSize",
                        "SectionMeanVSize",
                        "ExecutableSections",
                        "WritableSections",
                        "ReadableSections",
                        "SectionException",
                        "Char_00000020_Count",
                        "Char_00000040_Count",
                        "Char_00000080_Count",
                        "Char_02000000_Count",
                        "Char_20000000_Count",
                        "Char_40000000_Count",
                        "Char_80000000_Count",
                        "Char_00000020_MeanEntropy",
                        "Char_00000040_MeanEntropy",
                        "Char_00000080_MeanEntropy",
                        "Char_02000000_MeanEntropy",
                        "Char_20000000_MeanEntropy",
                        "Char_40000000_MeanEntropy",
                        "Char_80000000_MeanEntropy"}) {
    n.push_back(s);
  }
  char buf[32];
  for (int i = 0; i < 50; ++i) {
    // Padded to two digits, so the names run from "SectionHash_00" to "SectionHash_49".
    std::snprintf(buf, sizeof buf, "SectionHash_%02d", i);
    n.push_back(buf);
  }
  for (const char* s : {"FileDescriptionLength",
                        "FileVersionLength",
                        "ProductNameLength",
                        "ProductVersionLength",
                        "CompanyNameLength",
                        "LegalCopyrightLength",
                        "CommentsLength",
                        "InternalNameLength",
                        "LegalTrademarksLength",
                        "SpecialBuildLength",
                        "PrivateBuildLength",
                        "HasTlsCallbacks",
                        "IsDebug",
                        "IsPreRelease",
                        "IsPatched",
                        "IsPrivateBuild",
                        "IsSpecialBuild",
                        "ImportCount",
                        "ImportFunctionCount",
                        "ExportCount",
                        "IconCount",
                        "DebugCount",
                        "StringCount",
                        "StringMeanLength",
                        "StringEntropy"}) {
    n.push_back(s);
  }
  for (int i = 0; i < 95; ++i) {
    std::snprintf(buf, sizeof buf, "StringHist_%02d", i);
    n.push_back(buf);
  }
  for (int i = 0; i < 256; ++i) {
    // Two upper-case hex digits here and in ByteEnt, unlike the decimal indices of the other
    // numbered names.
    std::snprintf(buf, sizeof buf, "ByteHist_%02X", i);
    n.push_back(buf);
  }
  for (int i = 0; i < 256; ++i) {
    std::snprintf(buf, sizeof buf, "ByteEnt_%02X", i);
    n.push_back(buf);
  }
  for (const char* s :
       {"HasOverlay", "OverlaySize", "OverlayRatio", "OverlayEntropy", "HasRichHeader",
        "RichHeaderCount", "EntryPointSectionIndex", "EntryPointInExecutable",
        "EntryPointInLastSection", "ResourceMaxEntropy", "ResourceMinEntropy",
        "ResourceMeanEntropy", "ResourceLangCount", "ResourceRCDataCount", "HasLoadConfig",
        "HasCFG", "HasSEHTable", "HasSignature", "SignatureCount"}) {
    n.push_back(s);
  }
  return n;
}

// Order is compared as well as content, since the model depends on both. FullImage has every
// optional structure, which makes it the case where no feature is left out.
TEST_F(FeaturesTest, FullImageGivesTheWholeCatalogueInOrder) {
  auto r = MustExtract(FullImage().Build());
  std::vector<std::string> names;
  for (const auto& [name, value] : r.base) names.emplace_back(name);
  auto expected = ExpectedCatalogue();
  // Checks the hand-written list itself first, so a slip there is not taken for a fault of the
  // extractor.
  ASSERT_EQ(expected.size(), 806u);
  EXPECT_EQ(names, expected);
  // Covers ratios and means too, where a division by zero would otherwise leave a NaN or an
  // infinity.
  for (const auto& [name, value] : r.base) EXPECT_TRUE(std::isfinite(value)) << name;
}

// Checks the values against what FullImage put in, structure by structure. A change to that
// builder function usually has to be followed here.
TEST_F(FeaturesTest, FullImageValues) {
  PeBuilder b = FullImage();
  std::string bytes = b.Build();
  auto r = MustExtract(bytes);
  EXPECT_EQ(Value(r, "TrustSigned"), 0.0);
  EXPECT_EQ(Value(r, "FileSize"), static_cast<double>(bytes.size()));
  EXPECT_EQ(Value(r, "Machine"), 0x8664);
  EXPECT_EQ(Value(r, "NumberOfSections"), 3.0);
  EXPECT_EQ(Value(r, "Is64Bit"), 1.0);
  EXPECT_EQ(Value(r, "IsExe"), 1.0);
  EXPECT_EQ(Value(r, "IsDll"), 0.0);
  // 0x20B marks the 64-bit optional header (PE32+); the 32-bit one has 0x10B.
  EXPECT_EQ(Value(r, "Magic"), 0x20B);
  // The same number as 0x140000000, the base used in FullImage for its virtual addresses.
  EXPECT_EQ(Value(r, "ImageBase"), 5368709120.0);
  EXPECT_EQ(Value(r, "DataDirectory_1_VA"), 0x2000);
  EXPECT_EQ(Value(r, "DataDirectory_1_Size"), 60);
  EXPECT_EQ(Value(r, "SectionCount"), 3.0);
  EXPECT_EQ(Value(r, "ExecutableSections"), 1.0);
  EXPECT_EQ(Value(r, "ReadableSections"), 3.0);
  EXPECT_EQ(Value(r, "WritableSections"), 0.0);
  // Both .rdata and .rsrc carry 0x40000040, initialised data that is readable.
  EXPECT_EQ(Value(r, "Char_00000040_Count"), 2.0);
  EXPECT_EQ(Value(r, "SectionHash_43"), 1.0);  // .text
  EXPECT_EQ(Value(r, "SectionHash_37"), 1.0);  // .rdata
  EXPECT_EQ(Value(r, "SectionHash_42"), 1.0);  // .rsrc
  EXPECT_EQ(Value(r, "CompanyNameLength"), 4.0);
  EXPECT_EQ(Value(r, "FileDescriptionLength"), 9.0);  // code points, the emoji is one
  EXPECT_EQ(Value(r, "ProductNameLength"), 0.0);
  EXPECT_EQ(Value(r, "HasTlsCallbacks"), 1.0);
  EXPECT_EQ(Value(r, "IsDebug"), 1.0);
  EXPECT_EQ(Value(r, "IsPreRelease"), 0.0);
  EXPECT_EQ(Value(r, "IsSpecialBuild"), 1.0);
  EXPECT_EQ(Value(r, "ImportCount"), 2.0);
  EXPECT_EQ(Value(r, "ImportFunctionCount"), 4.0);  // the ordinal import counts
  EXPECT_EQ(Value(r, "ExportCount"), 0.0);
  EXPECT_EQ(Value(r, "IconCount"), 2.0);
  EXPECT_EQ(Value(r, "DebugCount"), 1.0);
  EXPECT_EQ(Value(r, "HasRichHeader"), 1.0);
  EXPECT_EQ(Value(r, "RichHeaderCount"), 2.0);
  // Section indices count from 0, so this is .text, the first of the three.
  EXPECT_EQ(Value(r, "EntryPointSectionIndex"), 0.0);
  EXPECT_EQ(Value(r, "EntryPointInExecutable"), 1.0);
  EXPECT_EQ(Value(r, "EntryPointInLastSection"), 0.0);
  EXPECT_EQ(Value(r, "ResourceLangCount"), 2.0);
  EXPECT_EQ(Value(r, "ResourceRCDataCount"), 0.0);
  EXPECT_EQ(Value(r, "ResourceMinEntropy"), 0.0);  // 64 x 'A'
  EXPECT_GT(Value(r, "ResourceMaxEntropy"), 5.0);
  EXPECT_EQ(Value(r, "HasLoadConfig"), 1.0);
  EXPECT_EQ(Value(r, "HasCFG"), 1.0);
  EXPECT_EQ(Value(r, "HasSEHTable"), 0.0);
  EXPECT_EQ(Value(r, "HasOverlay"), 0.0);
  EXPECT_EQ(Value(r, "HasSignature"), 0.0);
  EXPECT_EQ(r.dlls, (std::vector<std::string>{"kernel32.dll", "user32.dll"}));
  // In import order and without the ordinal import: three names against the four functions counted
  // above.
  EXPECT_EQ(r.apis, (std::vector<std::string>{"CreateFileW", "ExitProcess", "MessageBoxW"}));
}

// Walks both edges of the accepted range, one second to either side, and checks that only a stamp
// of zero also sets FileTimeException.
TEST_F(FeaturesTest, TimestampBoundaries) {
  struct Case {
    int64_t stamp;
    double invalid;
    double zero;
  };
  const int64_t day = 86400;
  // 631152000 is the first second of 1990: it passes, and the second before it does not. At the
  // other end a stamp may lie up to 30 days ahead of kNow; that exact second still passes and the
  // next one is invalid. Zero is before 1990 as well, so it raises both flags.
  for (Case c : {Case{0, 1, 1}, Case{631151999, 1, 0}, Case{631152000, 0, 0},
                 Case{kNow + 29 * day, 0, 0}, Case{kNow + 30 * day, 0, 0},
                 Case{kNow + 30 * day + 1, 1, 0}, Case{kNow + 31 * day, 1, 0}}) {
    PeBuilder b;
    b.timestamp = static_cast<uint32_t>(c.stamp);
    b.sections.push_back({".text", 0x1000, 0, std::string(16, '\x90')});
    auto r = MustExtract(b.Build());
    EXPECT_EQ(Value(r, "HasInvalidTimestamp"), c.invalid) << c.stamp;
    EXPECT_EQ(Value(r, "FileTimeException"), c.zero) << c.stamp;
    EXPECT_EQ(Value(r, "TimeDateStamp"), static_cast<double>(c.stamp));
  }
}

// The count is the size of directory 3 divided by 12 bytes an entry, the remainder dropped: 96
// gives 8 and so does 100. The ARM64 machine 0xAA64 is divided by the same 12, while the 32-bit
// 0x014C gives 0 whatever the size.
TEST_F(FeaturesTest, ExceptionCountDependsOnTheMachine) {
  struct Case {
    uint16_t machine;
    bool plus;
    uint32_t size;
    double expected;
  };
  for (Case c : {Case{0xAA64, true, 96, 8}, Case{0x8664, true, 96, 8}, Case{0x014C, false, 96, 0},
                 Case{0x8664, true, 100, 8}, Case{0x8664, true, 0, 0}}) {
    PeBuilder b;
    b.machine = c.machine;
    b.pe32_plus = c.plus;
    b.sections.push_back({".pdata", 0x1000, 0, std::string(128, '\1'), 0x40000040});
    b.SetDirectory(3, 0x1000, c.size);
    auto r = MustExtract(b.Build());
    EXPECT_EQ(Value(r, "ExceptionCount"), c.expected) << c.machine;
    EXPECT_EQ(Value(r, "Is64Bit"), c.machine == 0x014C ? 0.0 : 1.0);
  }
}

// Sections that share a name add up in one hash group, and a section with an empty name still
// counts, in group 00.
TEST_F(FeaturesTest, SectionNamesAreHashedAsStored) {
  PeBuilder b;
  b.sections.push_back({".text", 0x1000, 0, std::string(16, 'a')});
  b.sections.push_back({".text", 0x2000, 0, std::string(16, 'b')});
  b.sections.push_back({"", 0x3000, 0, std::string(16, 'c'), 0xC0000040});
  auto r = MustExtract(b.Build());
  EXPECT_EQ(Value(r, "SectionHash_43"), 2.0);
  EXPECT_EQ(Value(r, "SectionHash_00"), 1.0);
  EXPECT_EQ(Value(r, "WritableSections"), 1.0);
  // The 16 bytes are padded to 512 in the file, while the size in memory stays 16.
  EXPECT_EQ(Value(r, "SectionMaxRawSize"), 512.0);
  EXPECT_EQ(Value(r, "SectionMeanVSize"), 16.0);
  // Entropy covers the padded raw data, 16 + 496 = 512 bytes. The three sections differ only in
  // their letter, so each has the same entropy and any of them can stand for the maximum.
  std::string raw = std::string(16, 'a') + std::string(496, '\0');
  EXPECT_EQ(Value(r, "SectionMaxEntropy"),
            CalcEntropy({reinterpret_cast<const uint8_t*>(raw.data()), raw.size()}));
}

// The two spellings of kernel32 become one DLL name, but CreateFileW and createfilew stay apart.
// The bytes 0xE9 and 0xFF are expected to disappear from the names, leaving "wird.dll" and "Fn".
TEST_F(FeaturesTest, DllNamesFoldCaseFunctionNamesDoNot) {
  PeBuilder b;
  std::string imports = ImportSection(0x2000, true,
                                      {{"KERNEL32.dll", {"CreateFileW"}},
                                       {"kernel32.dll", {"createfilew", "#5"}},
                                       {"W\xE9ird.dll", {"F\xFFn"}}});
  b.sections.push_back({".idata", 0x2000, 0, imports, 0xC0000040});
  // Three descriptors and the empty one at the end, 4 * 20 bytes.
  b.SetDirectory(1, 0x2000, 80);
  auto r = MustExtract(b.Build());
  EXPECT_EQ(r.dlls, (std::vector<std::string>{"kernel32.dll", "wird.dll"}));
  EXPECT_EQ(r.apis, (std::vector<std::string>{"CreateFileW", "createfilew", "Fn"}));
  // Counts table entries, so the second kernel32 is included although dlls lists it once.
  EXPECT_EQ(Value(r, "ImportCount"), 3.0);
  EXPECT_EQ(Value(r, "ImportFunctionCount"), 4.0);
}

// Separates two kinds of missing structure: the TLS flag and the five version flags leave the
// record altogether, while lengths and counts stay in it with the value 0.
TEST_F(FeaturesTest, OptionalGroupsAreLeftOutWhenTheirStructureIsMissing) {
  PeBuilder b;
  b.sections.push_back({".text", 0x1000, 0, std::string(64, '\x90')});
  auto r = MustExtract(b.Build());
  for (const char* name : {"HasTlsCallbacks", "IsDebug", "IsPreRelease", "IsPatched",
                           "IsPrivateBuild", "IsSpecialBuild"}) {
    EXPECT_FALSE(r.Get(name).has_value()) << name;
  }
  for (const char* name :
       {"FileDescriptionLength", "CompanyNameLength", "PrivateBuildLength", "ImportCount",
        "ExportCount", "IconCount", "DebugCount", "HasLoadConfig", "HasRichHeader"}) {
    EXPECT_EQ(Value(r, name), 0.0) << name;
  }
  // The six names of the first loop are missing, which leaves 800.
  EXPECT_EQ(r.base.size(), 806u - 6);
}

// String tables merge key by key. CompanyName is in both, so the later "Second" gives 6 and not
// the 13 of "First Company"; Comments is only in the first and keeps its 3.
TEST_F(FeaturesTest, LaterStringTableWins) {
  PeBuilder b;
  std::string version = VersionResource(
      std::nullopt,
      {{{u"CompanyName", u"First Company"}, {u"Comments", u"abc"}}, {{u"CompanyName", u"Second"}}});
  std::string rs = ResourceSection(0x1000, {{16, 1, 1033, version}});
  b.sections.push_back({".rsrc", 0x1000, 0, rs, 0x40000040});
  b.SetDirectory(2, 0x1000, static_cast<uint32_t>(rs.size()));
  auto r = MustExtract(b.Build());
  EXPECT_EQ(Value(r, "CompanyNameLength"), 6.0);
  EXPECT_EQ(Value(r, "CommentsLength"), 3.0);
  EXPECT_FALSE(r.Get("IsDebug").has_value());  // no fixed part
}

// The TLS directory exists, but all its bytes are zero and so is its callback address. The feature
// is then expected to be absent, not present with the value 0.
TEST_F(FeaturesTest, TlsWithoutCallbacksEmitsNothing) {
  PeBuilder b;
  b.sections.push_back({".tls", 0x1000, 0, std::string(64, '\0'), 0xC0000040});
  b.SetDirectory(9, 0x1000, 40);
  auto r = MustExtract(b.Build());
  EXPECT_FALSE(r.Get("HasTlsCallbacks").has_value());
}

// An image may declare fewer than 16 directories. With 4 of them, numbers 0 to 3 keep their
// features, and the certificate entry set at number 4 must not count as a signature.
TEST_F(FeaturesTest, FewerDataDirectoriesShortenTheTable) {
  PeBuilder b;
  b.number_of_rva_and_sizes = 4;
  b.SetDirectory(4, 0x400, 0x10);  // beyond the table: ignored
  b.sections.push_back({".text", 0x1000, 0, std::string(64, '\x90')});
  auto r = MustExtract(b.Build());
  EXPECT_TRUE(r.Get("DataDirectory_3_VA").has_value());
  EXPECT_FALSE(r.Get("DataDirectory_4_Size").has_value());
  EXPECT_EQ(Value(r, "HasSignature"), 0.0);
  // Twelve directories without a size and an address take away 24 names, besides the six a plain
  // image lacks: 776 remain.
  EXPECT_EQ(r.base.size(), 806u - 6 - 24);
}

// One layout of the certificate table and the HasSignature and SignatureCount values it must give.
// The size is the directory's claim and need not agree with the entries actually written.
struct CertCase {
  const char* what;
  uint32_t size;                  // the directory's Size
  std::vector<uint32_t> lengths;  // dwLength of each WIN_CERTIFICATE written
  bool zero_offset;
  bool past_end;
  double has;
  double count;
};

// Entries start at multiples of 8, so a length of 0x10A3 is rounded up to 0x10A8, which is exactly
// the directory's size and ends the walk after one. HasSignature depends on a non-zero offset and
// size alone: the table past the end of the file still sets it, with a count of 0.
TEST_F(FeaturesTest, CertificateTableWalk) {
  const CertCase cases[] = {
      {"size 0", 0, {0x10A3}, false, false, 0, 0},
      {"offset 0", 0x10A8, {0x10A3}, true, false, 0, 0},
      {"rounded length ends the table", 0x10A8, {0x10A3}, false, false, 1, 1},
      {"two entries", 0x20, {0x10, 0x10}, false, false, 1, 2},
      {"length below 8 stops the walk", 0x28, {0x10, 0x4, 0x10}, false, false, 1, 1},
      {"past the end of the file", 0x10A8, {0x10A3}, false, true, 1, 0},
  };
  for (const CertCase& c : cases) {
    PeBuilder b;
    b.sections.push_back({".text", 0x1000, 0, std::string(64, '\x90')});
    std::string table;
    for (uint32_t length : c.lengths) {
      size_t at = table.size();
      Append32(table, length);
      // Rounds each entry up to 8 bytes, and to no fewer than 8 for the invalid length 4. The
      // third case therefore fills 0x10 + 8 + 0x10 = 0x28 bytes, and its last entry is there but
      // must not be reached.
      table.resize(at + std::max<uint32_t>(8, (length + 7) / 8 * 8), '\x5A');
    }
    // Half the table is missing from the file while the directory still states the full size.
    if (c.past_end) table.resize(table.size() / 2);
    b.appended = table;
    // The certificate directory holds an offset in the file, not a load address like the other
    // directories, so it is taken from where the appended bytes begin.
    uint32_t offset = c.zero_offset ? 0 : static_cast<uint32_t>(b.ImageEnd());
    b.SetDirectory(4, offset, c.size);
    auto r = MustExtract(b.Build());
    EXPECT_EQ(Value(r, "HasSignature"), c.has) << c.what;
    EXPECT_EQ(Value(r, "SignatureCount"), c.count) << c.what;
  }
}

// The overlay starts at the first byte after the last section's raw data: an image of exactly 9000
// bytes has none, and 1000 bytes more are all overlay.
TEST_F(FeaturesTest, OverlayIsWhatFollowsTheImage) {
  PeBuilder b;
  // Two sections whose raw data ends exactly at byte 9000.
  b.file_alignment = 8;
  b.section_alignment = 8;
  b.sections.push_back({".text", 0x1000, 0, std::string(0x2000, '\x90')});
  // Added empty at first, so that ImageEnd on the next line is asked with both sections in place;
  // the data then fills what is left up to 9000.
  b.sections.push_back({".data", 0x4000, 0, "", 0xC0000040});
  b.sections[1].data.assign(9000 - b.ImageEnd(), '\x11');
  std::string image = b.Build();
  ASSERT_EQ(image.size(), 9000u);
  auto plain = MustExtract(image);
  for (const char* name : {"HasOverlay", "OverlaySize", "OverlayRatio", "OverlayEntropy"}) {
    EXPECT_EQ(Value(plain, name), 0.0) << name;
  }
  std::string tail(1000, '\0');
  // Zeros and ones in equal number make exactly one bit of entropy per byte.
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<char>(i % 2);
  auto with_tail = MustExtract(image + tail);
  EXPECT_EQ(Value(with_tail, "HasOverlay"), 1.0);
  EXPECT_EQ(Value(with_tail, "OverlaySize"), 1000.0);
  // 1000 of 10000 bytes: the ratio is taken over the whole file, not over the image.
  EXPECT_DOUBLE_EQ(Value(with_tail, "OverlayRatio"), 0.1);
  EXPECT_NEAR(Value(with_tail, "OverlayEntropy"), 1.0, 1e-12);
}

// A certificate table lies behind the sections as an overlay does, but is expected not to count as
// one. Only bytes after its end do.
TEST_F(FeaturesTest, AppendedSignatureIsNoOverlayButDataAfterItIs) {
  PeBuilder b;
  b.sections.push_back({".text", 0x1000, 0, std::string(64, '\x90')});
  std::string cert;
  Append32(cert, 0x18);
  cert.resize(0x18, '\x33');
  b.appended = cert;
  b.SetDirectory(4, static_cast<uint32_t>(b.ImageEnd()), 0x18);
  auto signed_only = MustExtract(b.Build());
  EXPECT_EQ(Value(signed_only, "HasSignature"), 1.0);
  EXPECT_EQ(Value(signed_only, "SignatureCount"), 1.0);
  EXPECT_EQ(Value(signed_only, "HasOverlay"), 0.0);
  // The directory still says 0x18 bytes, so the 13 characters added here fall outside the table.
  b.appended += "trailing data";
  auto with_more = MustExtract(b.Build());
  EXPECT_EQ(Value(with_more, "HasOverlay"), 1.0);
  EXPECT_EQ(Value(with_more, "OverlaySize"), 13.0);
}

// An entry point outside all sections is reported as index -1 with both flags 0.
TEST_F(FeaturesTest, EntryPointPlacement) {
  struct Case {
    uint32_t ep;
    int sections;
    double index, executable, last;
  };
  // In order: inside the only section, which is also the last; in the headers before it; beyond
  // both sections; in the second section, which is last but not executable; and an image with no
  // sections at all.
  for (Case c : {Case{0x1010, 1, 0, 1, 1}, Case{0x0100, 1, -1, 0, 0}, Case{0x9000, 2, -1, 0, 0},
                 Case{0x2004, 2, 1, 0, 1}, Case{0x1010, 0, -1, 0, 0}}) {
    PeBuilder b;
    b.entry_point = c.ep;
    if (c.sections >= 1) b.sections.push_back({".text", 0x1000, 0, std::string(64, '\x90')});
    if (c.sections >= 2) b.sections.push_back({".data", 0x2000, 0, std::string(64, 1), 0xC0000040});
    auto r = MustExtract(b.Build());
    EXPECT_EQ(Value(r, "EntryPointSectionIndex"), c.index) << c.ep;
    EXPECT_EQ(Value(r, "EntryPointInExecutable"), c.executable) << c.ep;
    EXPECT_EQ(Value(r, "EntryPointInLastSection"), c.last) << c.ep;
  }
}

// An empty resource and one that is no icon both count towards the entropy figures, while
// IconCount takes only the entries of type 3.
TEST_F(FeaturesTest, IconOnlyResourcesWithTwoLanguages) {
  PeBuilder b;
  b.sections.push_back({".text", 0x1000, 0, std::string(64, '\x90')});
  std::string rs = ResourceSection(0x2000, {{3, 1, 1033, std::string(40, 'x')},
                                            {3, 2, 2052, "abcd"},
                                            {3, 3, 1033, ""},
                                            {14, 1, 1033, "group"}});
  b.sections.push_back({".rsrc", 0x2000, 0, rs, 0x40000040});
  b.SetDirectory(2, 0x2000, static_cast<uint32_t>(rs.size()));
  auto r = MustExtract(b.Build());
  EXPECT_EQ(Value(r, "ResourceLangCount"), 2.0);
  EXPECT_EQ(Value(r, "ResourceRCDataCount"), 0.0);
  EXPECT_EQ(Value(r, "IconCount"), 3.0);
  EXPECT_EQ(Value(r, "ResourceMinEntropy"), 0.0);                       // the empty icon takes part
  EXPECT_DOUBLE_EQ(Value(r, "ResourceMaxEntropy"), 2.321928094887362);  // "group"
  // The mean is over all four resources: 40 equal bytes give 0, "abcd" gives 2, the empty icon 0
  // and "group", five different letters, log2(5).
  EXPECT_DOUBLE_EQ(Value(r, "ResourceMeanEntropy"), (0.0 + 2.0 + 0.0 + 2.321928094887362) / 4);
}

// Type 10 is raw data (RT_RCDATA). The neutral language 0 still counts as one language.
TEST_F(FeaturesTest, RcDataEntriesAreCounted) {
  PeBuilder b;
  std::string rs = ResourceSection(0x1000, {{10, 1, 0, "a"}, {10, 2, 0, "b"}, {10, 3, 0, "c"}});
  b.sections.push_back({".rsrc", 0x1000, 0, rs, 0x40000040});
  b.SetDirectory(2, 0x1000, static_cast<uint32_t>(rs.size()));
  auto r = MustExtract(b.Build());
  EXPECT_EQ(Value(r, "ResourceRCDataCount"), 3.0);
  EXPECT_EQ(Value(r, "ResourceLangCount"), 1.0);
}

// Both pointers are always written; only the declared size changes, and a pointer counts once that
// size reaches past it. In the 32-bit layout the handler table pointer takes bytes 64 to 67, so
// size 0x40 misses it and 0x48 includes it. In the 64-bit layout it takes bytes 96 to 103, missed
// by 0x60 and just covered by 0x68.
TEST_F(FeaturesTest, LoadConfigFieldsBeyondItsSizeCountAsZero) {
  struct Case {
    bool plus;
    uint32_t size;
    double seh, cfg;
  };
  for (Case c : {Case{false, 0x48, 1, 0}, Case{false, 0x40, 0, 0}, Case{false, 0x5C, 1, 1},
                 Case{true, 0x68, 1, 0}, Case{true, 0x94, 1, 1}, Case{true, 0x60, 0, 0}}) {
    PeBuilder b;
    b.pe32_plus = c.plus;
    b.machine = c.plus ? 0x8664 : 0x014C;
    std::string data(0x100, '\0');
    Put32(data, 0, c.size);
    if (c.plus) {
      // Offsets 96 and 128 hold the handler table and guard table pointers in the 64-bit layout;
      // 64 and 80 are their places in the 32-bit one.
      Put64(data, 96, 0x140001000ull);
      Put64(data, 128, 0x140001100ull);
    } else {
      Put32(data, 64, 0x401000);
      Put32(data, 80, 0x401100);
    }
    b.sections.push_back({".rdata", 0x1000, 0, data, 0x40000040});
    b.SetDirectory(10, 0x1000, c.size);
    auto r = MustExtract(b.Build());
    EXPECT_EQ(Value(r, "HasLoadConfig"), 1.0);
    EXPECT_EQ(Value(r, "HasSEHTable"), c.seh) << c.plus << " " << c.size;
    EXPECT_EQ(Value(r, "HasCFG"), c.cfg) << c.plus << " " << c.size;
  }
}

// The same structures with 32-bit fields: import entries shrink from 8 to 4 bytes, and the
// optional header to 96 bytes plus 16 directories of 8, which makes 224.
TEST_F(FeaturesTest, Pe32ImagesReadTheirOwnLayout) {
  PeBuilder b = FullImage();
  b.pe32_plus = false;
  b.machine = 0x014C;
  b.sections[1].data = ImportSection(0x2000, false, {{"ADVAPI32.dll", {"RegOpenKeyExW", "#9"}}});
  // The new import data replaces the whole .rdata section, so the TLS, load configuration and
  // debug structures are gone and their directories have to be cleared.
  b.SetDirectory(9, 0, 0);
  b.SetDirectory(10, 0, 0);
  b.SetDirectory(6, 0, 0);
  b.SetDirectory(1, 0x2000, 40);
  auto r = MustExtract(b.Build());
  EXPECT_EQ(Value(r, "Magic"), 0x10B);
  EXPECT_EQ(Value(r, "ImageBase"), 0x400000);
  EXPECT_EQ(Value(r, "SizeOfOptionalHeader"), 224);
  EXPECT_EQ(Value(r, "ImportFunctionCount"), 2.0);
  EXPECT_EQ(r.apis, (std::vector<std::string>{"RegOpenKeyExW"}));
  EXPECT_EQ(Value(r, "Is64Bit"), 0.0);
}

// Subsystem 1 is native, which marks a driver. The characteristics join the DLL flag 0x2000 with
// 0x0002, the executable image flag, which DLLs carry too; IsExe must still be 0.
TEST_F(FeaturesTest, DriversAndDlls) {
  PeBuilder b;
  b.subsystem = 1;
  b.characteristics = 0x2002;
  b.sections.push_back({".text", 0x1000, 0, std::string(64, '\x90')});
  auto r = MustExtract(b.Build());
  EXPECT_EQ(Value(r, "IsDriver"), 1.0);
  EXPECT_EQ(Value(r, "IsDll"), 1.0);
  EXPECT_EQ(Value(r, "IsExe"), 0.0);
}

// Goes from files that are not images at all to ones that start like an image and then break off.
// Each must give nullopt and not a record of zeros.
TEST_F(FeaturesTest, FilesThatGiveNoRecord) {
  EXPECT_FALSE(Extract("").has_value());
  EXPECT_FALSE(
      Extract("just some text, long enough to be more than a DOS header......").has_value());
  EXPECT_FALSE(Extract(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0')).has_value());
  std::string dos_only(256, '\0');
  dos_only[0] = 'M';
  dos_only[1] = 'Z';
  // Offset 0x3C says where the PE header is. It points to 0x40, inside the file, but there are
  // only zeros there and no PE signature.
  dos_only[0x3C] = 0x40;
  EXPECT_FALSE(Extract(dos_only).has_value());
  std::string lfanew_outside = dos_only;
  // Little-endian 0xFFF0, far past the 256 bytes of the file, so the header position has to be
  // checked before it is read.
  lfanew_outside[0x3C] = '\xF0';
  lfanew_outside[0x3D] = '\xFF';
  EXPECT_FALSE(Extract(lfanew_outside).has_value());
  ExtractOptions options;
  EXPECT_FALSE(ExtractFeatures(dir_.Child("missing.exe"), options).has_value());
  EXPECT_FALSE(ExtractFeatures(dir_.path(), options).has_value());  // a folder
}

// The pass run early with the content hash gives the record the extraction
// gives on its own, and is only run over bytes the extraction would take.
TEST_F(FeaturesTest, PreparedWholeFilePassGivesTheSameRecord) {
  if (!BlockSha256::Supported()) GTEST_SKIP() << "no SHA extensions on this processor";
  std::string image = FullImage().Build() + std::string(3000, 'A');  // and an overlay
  std::string path = dir_.WriteFile("prepared.exe", image);
  // The pass and both extractions share this one open file. The pass releases its ranges as it
  // goes, so the test also relies on released bytes being readable again.
  auto contents = platform::FileContents::Open(path, kMaxFeatureFileSize);
  ASSERT_TRUE(contents);
  std::optional<WholeFileStats> prepared = PrepareWholeFile(*contents);
  ASSERT_TRUE(prepared);
  // Compared with the ordinary hash of the same bytes, which shows that the pass hashes the whole
  // file in order, overlay and last partial block included.
  EXPECT_EQ(prepared->sha256, platform::Sha256Hex(image));

  ExtractOptions options;
  options.now = kNow;
  auto plain = ExtractFeatures(path, *contents, options);
  auto with_pass = ExtractFeatures(path, *contents, options, &*prepared);
  ASSERT_TRUE(plain && with_pass);
  // An exact comparison of names, order and values: a prepared pass may not change a single bit of
  // the record.
  EXPECT_EQ(with_pass->base, plain->base);

  for (const std::string& not_taken :
       {std::string("plain text, not an image"), std::string("MZ") + std::string(100, '\0')}) {
    auto other =
        platform::FileContents::Open(dir_.WriteFile("other.bin", not_taken), kMaxFeatureFileSize);
    ASSERT_TRUE(other);
    EXPECT_FALSE(PrepareWholeFile(*other)) << not_taken.size();
  }
}

// The limit itself is still accepted and one byte more is not. The accepted file also takes the
// extraction through its largest input.
TEST_F(FeaturesTest, SizeLimitIsHalfAGibibyte) {
  PeBuilder b;
  b.sections.push_back({".text", 0x1000, 0, std::string(64, '\x90')});
  std::string image = b.Build();
  for (uint64_t size : {kMaxFeatureFileSize, kMaxFeatureFileSize + 1}) {
    std::string path = dir_.WriteFile("big.exe", image);
    std::filesystem::resize_file(platform::ToFsPath(path), size);  // sparse: zeros
    ExtractOptions options;
    options.now = kNow;
    auto r = ExtractFeatures(path, options);
    ASSERT_EQ(r.has_value(), size == kMaxFeatureFileSize) << size;
    if (r) {
      EXPECT_EQ(Value(*r, "FileSize"), 536870912.0);
      // All that was added by the resize lies behind the image and is overlay.
      EXPECT_EQ(Value(*r, "OverlaySize"), 536870912.0 - image.size());
      EXPECT_EQ(Value(*r, "OverlayEntropy"), 0.0);
      EXPECT_GT(Value(*r, "ByteHist_00"), 0.9999);
    }
    platform::RemoveFile(path);
  }
}

TEST_F(FeaturesTest, DamagedImagesStillGiveARecord) {
  // A section table cut by the end of the file, raw data past the end, a
  // resource directory pointing at itself and an import table that runs off
  // the section: each reads what it can.
  PeBuilder b;
  std::string rs(64, '\0');
  Put32(rs, 12, 1);            // one named-or-id entry... an id entry
  Put32(rs, 16, 3);            // RT_ICON
  Put32(rs, 20, 0x80000000u);  // subdirectory at offset 0: the root again
  b.sections.push_back({".rsrc", 0x1000, 0, rs, 0x40000040});
  b.sections.push_back({".big", 0x2000, 0, std::string(32, 'q'), 0x40000040, 0x7FFFFFF0u});
  b.SetDirectory(2, 0x1000, 64);
  b.SetDirectory(1, 0x1FF0, 100);
  std::string bytes = b.Build();
  auto r = MustExtract(bytes);
  EXPECT_EQ(Value(r, "SectionException"), 1.0);
  // The root entry leads back to the root. The walk has to end all the same, and finds no icon.
  EXPECT_EQ(Value(r, "IconCount"), 0.0);

  // The section table starts at 0x188 and a header takes 40 bytes, so the first one is whole and
  // the second is cut after 20.
  bytes.resize(0x188 + 40 + 20);  // the second section header is cut
  auto cut = MustExtract(bytes);
  // NumberOfSections repeats what the file header claims; SectionCount is how many headers could
  // be read.
  EXPECT_EQ(Value(cut, "NumberOfSections"), 2.0);
  EXPECT_EQ(Value(cut, "SectionCount"), 1.0);
}

#ifndef _WIN32  // an address-space limit needs POSIX
// Runs an extraction with no room left to allocate and exits with what came
// of it: 0 a record, 1 nothing, 2 the failure thrown.
[[noreturn]] void ExtractWithoutMemory(const std::string& path) {
  SignScanner signer;
  ExtractOptions options;
  options.signer = &signer;
  options.now = kNow;
  // Opened before the limit is set, so the file already counts towards the address space measured
  // below.
  auto contents = platform::FileContents::Open(path, kMaxFeatureFileSize);
  // Codes 3 and 4 stand for a failed set-up. The test accepts only 2, so neither can pass for the
  // expected failure.
  if (!contents) _exit(3);
  size_t pages = 0;
  // The first number in statm is the size of the process's address space in pages.
  std::ifstream("/proc/self/statm") >> pages;
  rlimit limit{};
  // What is in use now and 256 KiB more: enough for small allocations, but not for the larger ones
  // a 4 MiB file brings.
  limit.rlim_cur = limit.rlim_max =
      pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + (256 << 10);
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
  int code;
  try {
    code = ExtractFeatures(path, *contents, options) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    code = 2;
  }
  // Ends the process at once, without exit handlers or static destructors, which might need memory
  // themselves.
  _exit(code);
}

// A file the model would judge, had the extraction not failed, must not
// read as one it does not judge (which the scanner takes for clean).
TEST_F(FeaturesTest, AFailureWhileExtractingIsThrownNotTakenForANonImage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#else
  std::string bytes = FullImage().Build();
  bytes.resize(4u << 20, 'Z');  // an overlay: the whole-file pass keeps its chunk counts
  std::string path = dir_.WriteFile("large.exe", bytes);
  // Shows first that the file gives a record when memory is plentiful, so that the failure below
  // can only come from the limit.
  ASSERT_TRUE(ExtractFeatures(path, ExtractOptions{nullptr, kNow}));
  // In this style the child runs the test program anew up to this point instead of going on from a
  // fork, so it starts without the parent's other threads or its heap.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExtractWithoutMemory(path), ::testing::ExitedWithCode(2), "");
#endif
}

#endif  // !_WIN32

}  // namespace
}  // namespace zuvo::engine
