// Word-wide scans of a byte range for the analyser's per-byte searches:
// the printable runs (ASCII and UTF-16LE) and the positions whose byte lies
// in a set. Each 64-byte block becomes bit masks, 16 bytes per vector
// instruction, so that a search costs per run or per candidate instead of
// per byte; the results are exactly those of a byte-by-byte loop.
//
// Threading: plain functions over the caller's data.
#ifndef ZUVO_ENGINE_CAPABILITIES_BYTE_MASKS_H_
#define ZUVO_ENGINE_CAPABILITIES_BYTE_MASKS_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

namespace zuvo::engine {

inline constexpr size_t kMaskBlock = 64;

// A set of byte values, tested 16 bytes at a time.
class ByteSet {
 public:
  void Add(uint8_t b) {
    if (!Has(b)) ++count_;
    only_ = b;
    bits_[b >> 6] |= uint64_t{1} << (b & 63);
    if (b < 0x80) {
      low_[b & 15] |= static_cast<uint8_t>(1u << (b >> 4));
    } else {
      high_[b & 15] |= static_cast<uint8_t>(1u << ((b >> 4) - 8));
      has_high_ = true;
    }
  }
  bool Has(uint8_t b) const { return (bits_[b >> 6] >> (b & 63)) & 1; }

  // Bit i set when p[i] is in the set; 16 bytes.
  uint32_t Mask16(const uint8_t* p) const {
#if defined(__SSSE3__)
    return Mask16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
#else
    uint32_t mask = 0;
    for (int i = 0; i < 16; ++i) mask |= uint32_t{Has(p[i])} << i;
    return mask;
#endif
  }
#if defined(__SSSE3__)
  // The nibble method: the low nibble picks a row of eight high nibbles,
  // the high nibble picks the bit in it.
  uint32_t Mask16(__m128i v) const {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i lo = _mm_and_si128(v, nibble);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
    const __m128i bit_of =
        _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    if (count_ == 1) {
      return static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(only_)))));
    }
    const __m128i bit = _mm_shuffle_epi8(bit_of, hi);
    if (!has_high_) {
      // A byte from 0x80 on has its top bit set: the shuffle gives it row 0.
      const __m128i rows = _mm_shuffle_epi8(Load(low_), v);
      const __m128i miss = _mm_cmpeq_epi8(_mm_and_si128(rows, bit), _mm_setzero_si128());
      return static_cast<uint32_t>(_mm_movemask_epi8(miss)) ^ 0xFFFFu;
    }
    const __m128i rows_low = _mm_shuffle_epi8(Load(low_), lo);
    const __m128i rows_high = _mm_shuffle_epi8(Load(high_), lo);
    // High nibbles 8..15 take their row from the high table.
    const __m128i upper = _mm_cmpgt_epi8(hi, _mm_set1_epi8(7));
    const __m128i rows =
        _mm_or_si128(_mm_andnot_si128(upper, rows_low), _mm_and_si128(upper, rows_high));
    const __m128i hit = _mm_cmpeq_epi8(_mm_and_si128(rows, bit), bit);
    return static_cast<uint32_t>(_mm_movemask_epi8(hit));
  }
#endif
  // The same for 64 bytes.
  uint64_t Mask64(const uint8_t* p) const {
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) mask |= uint64_t{Mask16(p + 16 * i)} << (16 * i);
    return mask;
  }

 private:
#if defined(__SSSE3__)
  static __m128i Load(const std::array<uint8_t, 16>& table) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data()));
  }
#endif
  std::array<uint64_t, 4> bits_{};
  std::array<uint8_t, 16> low_{};   // low nibble -> bit per high nibble 0..7
  std::array<uint8_t, 16> high_{};  // low nibble -> bit per high nibble 8..15
  bool has_high_ = false;
  int count_ = 0;     // values in the set
  uint8_t only_ = 0;  // the last one added: the value of a set of one
};

// Walks forward through the positions of p[0, n) whose byte is in a set,
// one 64-byte mask at a time.
class ByteSetCursor {
 public:
  ByteSetCursor(const ByteSet& set, const uint8_t* p, size_t n) : set_(set), p_(p), n_(n) {}

  // The first position at or after `from` whose byte is in the set, or n.
  // Calls must not go backwards by more than the block they are in.
  size_t Next(size_t from) {
    while (from < n_) {
      const size_t base = from & ~(kMaskBlock - 1);
      if (base != base_) Load(base);
      const uint64_t rest = mask_ >> (from - base);
      if (rest) return from + std::countr_zero(rest);
      from = base + kMaskBlock;
    }
    return n_;
  }

 private:
  void Load(size_t base) {
    base_ = base;
    if (base + kMaskBlock <= n_) {
      mask_ = set_.Mask64(p_ + base);
      return;
    }
    uint8_t padded[kMaskBlock] = {};
    std::memcpy(padded, p_ + base, n_ - base);
    mask_ = set_.Mask64(padded) & ((uint64_t{1} << (n_ - base)) - 1);
  }

  const ByteSet& set_;
  const uint8_t* p_;
  size_t n_;
  size_t base_ = SIZE_MAX;
  uint64_t mask_ = 0;
};

// The printable (0x20..0x7E) and zero masks of the 64 bytes at p[at..],
// of which those at n and beyond count as neither.
struct BlockMasks {
  uint64_t printable = 0;
  uint64_t zero = 0;
};
inline uint32_t PrintableMask16(const uint8_t* p) {
#if defined(__SSSE3__)
  // Adding 0x60 moves 0x20..0x7E to 0x80..0xDE, the only signed bytes
  // below -33.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x60)), _mm_set1_epi8(-33))));
#else
  uint32_t mask = 0;
  for (int i = 0; i < 16; ++i) mask |= uint32_t{p[i] >= 0x20 && p[i] <= 0x7E} << i;
  return mask;
#endif
}
inline uint32_t ZeroMask16(const uint8_t* p) {
#if defined(__SSSE3__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
#else
  uint32_t mask = 0;
  for (int i = 0; i < 16; ++i) mask |= uint32_t{p[i] == 0} << i;
  return mask;
#endif
}
inline BlockMasks MasksAt(const uint8_t* p, size_t n, size_t at) {
  BlockMasks m;
  if (at >= n) return m;
  const uint8_t* block = p + at;
  uint8_t padded[kMaskBlock];
  const size_t available = n - at;
  if (available < kMaskBlock) {
    std::memset(padded, 0x01, sizeof padded);  // neither printable nor zero
    std::memcpy(padded, block, available);
    block = padded;
  }
  for (int i = 0; i < 4; ++i) {
    m.printable |= uint64_t{PrintableMask16(block + 16 * i)} << (16 * i);
    m.zero |= uint64_t{ZeroMask16(block + 16 * i)} << (16 * i);
  }
  return m;
}

// One pass over p[0, n) for two kinds of run, each reported in file order:
// `ascii(offset, length)` for each maximal run of printable bytes of at least
// `min_length` (2..32) bytes, and `wide(offset, characters)` for each maximal
// UTF-16LE run of at least `min_length` printable ASCII characters each
// followed by a zero byte: the runs of a loop that takes a character and
// its zero together and otherwise steps one byte. (Such a character's
// neighbours can never be one, so those runs never overlap.) The calls of
// the two kinds interleave.
template <typename Ascii, typename Wide>
void ForEachStringRun(const uint8_t* p, size_t n, size_t min_length, Ascii&& ascii, Wide&& wide) {
  // Bit j of `starts`: a run of min_length begins at j. A run long enough
  // is a run of starts, min_length - 1 positions (characters) longer.
  BlockMasks m0 = MasksAt(p, n, 0), m1 = MasksAt(p, n, kMaskBlock);
  // Bit j of `chars_of`: p[j] is printable and p[j + 1] is zero.
  auto chars_of = [](const BlockMasks& a, const BlockMasks& b) {
    return a.printable & ((a.zero >> 1) | (b.zero << 63));
  };
  uint64_t chars = chars_of(m0, m1), prev_starts = 0, prev_wide_starts = 0;
  size_t run_start = 0;
  size_t wide_start[2] = {0, 0};  // by parity of the offset
  for (size_t base = 0; base < n; base += kMaskBlock) {
    const BlockMasks m2 = MasksAt(p, n, base + 2 * kMaskBlock);
    const uint64_t m = m0.printable, next = m1.printable;
    uint64_t starts = m;
    for (size_t k = 1; k < min_length; ++k) starts &= (m >> k) | (next << (64 - k));
    for (uint64_t edges = starts ^ ((starts << 1) | (prev_starts >> 63)); edges;
         edges &= edges - 1) {
      const int j = std::countr_zero(edges);
      if ((starts >> j) & 1) {
        run_start = base + j;
      } else {
        ascii(run_start, base + j + min_length - 1 - run_start);
      }
    }
    prev_starts = starts;

    const uint64_t next_chars = chars_of(m1, m2);
    uint64_t wide_starts = chars;
    for (size_t k = 2; k < 2 * min_length; k += 2) {
      wide_starts &= (chars >> k) | (next_chars << (64 - k));
    }
    for (uint64_t edges = wide_starts ^ ((wide_starts << 2) | (prev_wide_starts >> 62)); edges;
         edges &= edges - 1) {
      const int j = std::countr_zero(edges);
      const size_t at = base + j;
      if ((wide_starts >> j) & 1) {
        wide_start[at & 1] = at;
      } else {
        const size_t last = at + 2 * min_length - 4;
        wide(wide_start[at & 1], (last - wide_start[at & 1]) / 2 + 1);
      }
    }
    prev_wide_starts = wide_starts;
    chars = next_chars;
    m0 = m1;
    m1 = m2;
  }
}

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_CAPABILITIES_BYTE_MASKS_H_
