/*
 * Checks UTF-8 one character at a time: the lead byte fixes the length and the range of the second
 * byte, and IsValidUtf8 steps on by that length.
 */
#include "core/text.h"

#include <cstdint>

namespace zuvo {

size_t Utf8CharLengthAt(std::string_view s, size_t i) {
  // Past the end reads as 0, which is no continuation byte, so a cut-off character fails.
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<uint8_t>(s[i + k]) : 0; };
  auto cont = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
  if (i >= s.size()) return 0;
  uint8_t b = at(0);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    uint8_t lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // After F0 a lower second byte would be overlong; after F4 a higher one would pass U+10FFFF.
    uint8_t lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8CharLengthAt(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace zuvo
