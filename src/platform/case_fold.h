// Case folding the way Windows compares file names, as a pure function so it
// is tested on every system.
//
// Windows (NTFS, RtlUpcaseUnicodeChar) upper-cases each UTF-16 code unit
// through a one-to-one table and compares the results. So there are no
// multi-character mappings (ß stays ß, and apart from ẞ), code points outside the
// BMP are never changed, and the Turkish letters keep to themselves: İ U+0130
// and ı U+0131 upper-case to themselves, apart from i and I. The final sigma ς
// upper-cases to Σ, so σ, ς and Σ are one letter; the other variant forms
// (micro sign µ, title-case digraphs like ǅ, Greek symbols like ϑ) stay
// themselves.
//
// The comparison form is the lower case of that upper case: ASCII comes out
// lower case (stored comparison forms keep matching), and two code points
// fold alike exactly when Windows upper-cases them alike. The table covers
// the simple case pairs of the BMP that existed by Unicode 5.0 (Latin, Greek,
// Cyrillic, Armenian, Georgian Asomtavruli/Nuskhuri, Glagolitic, Coptic,
// Roman numerals, circled and fullwidth Latin): a later pair may be missing
// from a volume's table, and folding a pair Windows keeps apart would make
// two distinct files one. For the same reason nothing outside ASCII folds
// onto ASCII (long s ſ stays apart from s).
#ifndef ZUVO_PLATFORM_CASE_FOLD_H_
#define ZUVO_PLATFORM_CASE_FOLD_H_

#include <string>
#include <string_view>

namespace zuvo::platform {

// The comparison form of one code point; code points without a pair, and
// anything beyond U+FFFF, come back unchanged.
char32_t FoldCodePoint(char32_t c);

// Folds every code point of UTF-8 `text`. Bytes that are not valid UTF-8
// pass through unchanged, so nothing is dropped and nothing throws.
std::string FoldCaseUtf8(std::string_view text);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_CASE_FOLD_H_
