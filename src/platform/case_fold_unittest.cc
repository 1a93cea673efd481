#include "platform/case_fold.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "platform/case_fold_table.h"
#include "platform/path_rules.h"

namespace zuvo::platform {
namespace {

std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

struct FoldCase {
  const char* text;
  const char* folded;
};

TEST(CaseFoldTest, FoldsAsWindowsUpperCaseCompares) {
  const FoldCase cases[] = {
      {"ABC xyz 09_\\/", "abc xyz 09_\\/"},
      // Latin-1 and Latin Extended.
      {"ÄPFEL", "äpfel"},
      {"äpfel", "äpfel"},
      {"ÉØÞ", "éøþ"},
      {"Ÿÿ", "ÿÿ"},  // U+0178 pairs with U+00FF
      {"ĀŁŽ", "āłž"},
      {"ǄǆǱ", "ǆǆǳ"},
      {"ǅ", "ǅ"},  // a title-case digraph is a letter of its own
      {"ƏƎ", "əǝ"},
      // Greek: Σ, σ and the final ς are one letter.
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},
      {"σίσυφος", "σίσυφοσ"},
      {"ΆΩ", "άω"},
      {"µϑ", "µϑ"},  // micro sign and theta symbol are not μ and θ
      // Cyrillic, the historic and extended letters too.
      {"ПРИВЕТ", "привет"},
      {"привет", "привет"},
      {"ЁЂЏ", "ёђџ"},
      {"ѢҐӁӀԀ", "ѣґӂӏԁ"},
      {"ԱՖ", "աֆ"},      // Armenian
      {"ႠჅ", "ⴀⴥ"},      // Georgian Asomtavruli and Nuskhuri
      {"აბ", "აბ"},      // Mkhedruli: Windows has no case for it
      {"ＡＺ", "ａｚ"},  // fullwidth Latin
      {"ḀỲἈⅠⒶ", "ḁỳἀⅰⓐ"},
      // Turkish dotted and dotless i stay apart from i and I.
      {"İ", "İ"},
      {"ı", "ı"},
      {"I", "i"},
      // No multi-character mappings; ß and ẞ are different names.
      {"ß", "ß"},
      {"ẞ", "ẞ"},
      // Nothing non-ASCII folds onto ASCII.
      {"ſ", "ſ"},
      {"\u212A", "\u212A"},  // Kelvin sign, not k
      // Beyond the BMP (Deseret has case, Windows leaves it alone).
      {"😀X", "😀x"},
      {"\U00010400", "\U00010400"},
      // Bytes that are not valid UTF-8 pass through, and the text after them
      // still folds.
      {"A\x80Ä", "a\x80ä"},
      {"\xC3", "\xC3"},
      {"\xC3X", "\xC3x"},
      {"\xC1\x81", "\xC1\x81"},          // overlong 'A' stays as it is
      {"\xE0\x83\x84", "\xE0\x83\x84"},  // overlong Ä
      {"\xED\xA0\x80", "\xED\xA0\x80"},  // a surrogate half
      {"\xD0", "\xD0"},
      {"\xE2\x82", "\xE2\x82"},
      {"\xFF\xFEZ", "\xFF\xFEz"},
      {"\xF0\x9F\x98", "\xF0\x9F\x98"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FoldCaseUtf8(c.text), c.folded) << c.text;
  }
  EXPECT_EQ(FoldCaseUtf8(std::string_view("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_NE(FoldCaseUtf8("İ"), FoldCaseUtf8("i"));
  EXPECT_NE(FoldCaseUtf8("ı"), FoldCaseUtf8("I"));
  EXPECT_NE(FoldCaseUtf8("ß"), FoldCaseUtf8("ẞ"));
}

TEST(CaseFoldTest, EveryBmpCodePointKeepsItsFold) {
  for (uint32_t c = 0; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    uint32_t f = FoldCodePoint(c);
    ASSERT_EQ(FoldCodePoint(f), f) << std::hex << c;
    // ASCII folds as AsciiLower does, and nothing else reaches ASCII.
    ASSERT_EQ(f < 0x80, c < 0x80) << std::hex << c;
    if (c < 0x80) {
      ASSERT_EQ(Utf8(f), AsciiLower(Utf8(c)));
    }
    ASSERT_FALSE(f >= 0xD800 && f <= 0xDFFF) << std::hex << c;
    ASSERT_EQ(FoldCaseUtf8(Utf8(c)), Utf8(f)) << std::hex << c;
  }
  EXPECT_EQ(static_cast<uint32_t>(FoldCodePoint(0x10400)), 0x10400u);
}

TEST(CaseFoldTest, TableRunsAreSortedAndDisjoint) {
  ASSERT_GT(kFoldRunCount, 0u);
  for (size_t i = 0; i < kFoldRunCount; ++i) {
    const FoldRun& r = kFoldRuns[i];
    EXPECT_LE(r.first, r.last);
    EXPECT_TRUE(r.stride == 1 || r.stride == 2);
    if (i > 0) {
      EXPECT_LT(kFoldRuns[i - 1].last, r.first) << i;
    }
  }
}

}  // namespace
}  // namespace zuvo::platform
