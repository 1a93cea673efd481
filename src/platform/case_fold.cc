#include "platform/case_fold.h"

#include <algorithm>

#include "platform/case_fold_table.h"

namespace zuvo::platform {
namespace {

bool IsContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The code point of a valid two- or three-byte sequence at `at`, with its
// length; 0 for anything else. Only the BMP has case pairs, so four-byte
// sequences are copied byte by byte like invalid ones, which leaves them as
// they were.
size_t DecodeBmp(std::string_view s, size_t at, char32_t* c) {
  unsigned char b0 = static_cast<unsigned char>(s[at]);
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (at + 1 >= s.size()) return 0;
    unsigned char b1 = static_cast<unsigned char>(s[at + 1]);
    if (!IsContinuation(b1)) return 0;
    *c = (char32_t{b0} & 0x1F) << 6 | (b1 & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (at + 2 >= s.size()) return 0;
    unsigned char b1 = static_cast<unsigned char>(s[at + 1]);
    unsigned char b2 = static_cast<unsigned char>(s[at + 2]);
    if (!IsContinuation(b1) || !IsContinuation(b2)) return 0;
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // a surrogate half
    *c = (char32_t{b0} & 0x0F) << 12 | (char32_t{b1} & 0x3F) << 6 | (b2 & 0x3F);
    return 3;
  }
  return 0;
}

void Encode(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

char32_t FoldCodePoint(char32_t c) {
  if (c > 0xFFFF) return c;
  const FoldRun* end = kFoldRuns + kFoldRunCount;
  // The last run starting at or before `c`.
  const FoldRun* run =
      std::upper_bound(kFoldRuns, end, c, [](char32_t v, const FoldRun& r) { return v < r.first; });
  if (run == kFoldRuns) return c;
  --run;
  if (c > run->last || (c - run->first) % run->stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + run->delta);
}

std::string FoldCaseUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char b = text[i];
    if (static_cast<unsigned char>(b) < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
      ++i;
      continue;
    }
    char32_t c = 0;
    size_t n = DecodeBmp(text, i, &c);
    if (n == 0) {
      out.push_back(b);
      ++i;
      continue;
    }
    char32_t folded = FoldCodePoint(c);
    if (folded == c) {
      out.append(text.substr(i, n));
    } else {
      Encode(folded, &out);
    }
    i += n;
  }
  return out;
}

}  // namespace zuvo::platform
