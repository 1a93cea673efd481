#include "engine/features/whole_file.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/features/block_sha256.h"

namespace zuvo::engine {
namespace {

constexpr size_t kBlock = 64;               // bytes per printable mask
constexpr size_t kReleaseStride = 4 << 20;  // hand back pages every 4 MiB

// Bit i is set when p[i] is printable (0x20 to 0x7E); 16 bytes.
inline uint64_t PrintableMask16(const uint8_t* p) {
#if defined(__SSE2__)
  // Adding 0x60 moves 0x20..0x7E to 0x80..0xDE, the only signed bytes
  // below -33.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i printable =
      _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x60)), _mm_set1_epi8(-33));
  return static_cast<uint16_t>(_mm_movemask_epi8(printable));
#else
  uint64_t mask = 0;
  for (int i = 0; i < 16; ++i) mask |= uint64_t{p[i] >= 0x20 && p[i] <= 0x7E} << i;
  return mask;
#endif
}

// The same for 64 bytes.
inline uint64_t PrintableMask(const uint8_t* p) {
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) mask |= PrintableMask16(p + 16 * i) << (16 * i);
  return mask;
}

// Finds the printable runs of at least five bytes with word-wide bit
// operations. A byte belongs to such a run exactly when some five-byte
// window around it is all printable, so a block needs the mask of the next
// block and what was found in the previous one, never a byte-by-byte state
// machine.
class StringScanner {
 public:
  explicit StringScanner(WholeFileStats& stats) : stats_(stats) {}

  // Takes the printable masks of one block and of the block after it (bits
  // past the end of the file are 0); gives the block's bytes that lie in
  // strings.
  uint64_t Block(uint64_t m, uint64_t next) {
    // Bit j of `starts5`: bytes j to j+4 are all printable.
    uint64_t starts5 = m;
    for (int k = 1; k <= 4; ++k) starts5 &= (m >> k) | (next << (64 - k));
    // Bit j of `in_string`: one of those windows covers byte j.
    uint64_t in_string = starts5;
    for (int k = 1; k <= 4; ++k) in_string |= (starts5 << k) | (prev_starts5_ >> (64 - k));
    uint64_t run_starts = in_string & ~((in_string << 1) | (prev_in_string_ >> 63));
    stats_.string_count += static_cast<uint64_t>(std::popcount(run_starts));
    stats_.string_length += static_cast<uint64_t>(std::popcount(in_string));
    prev_starts5_ = starts5;
    prev_in_string_ = in_string;
    return in_string;
  }

 private:
  WholeFileStats& stats_;
  uint64_t prev_starts5_ = 0;
  uint64_t prev_in_string_ = 0;
};

// The mask of the (up to) 64 bytes at `p`, of which `available` exist.
inline uint64_t MaskAt(const uint8_t* p, size_t available) {
  if (available >= kBlock) return PrintableMask(p);
  if (available == 0) return 0;
  uint8_t padded[kBlock] = {};  // zeros are not printable
  std::memcpy(padded, p, available);
  return PrintableMask(padded);
}

inline void AddBits(ByteCounts& counts, const uint8_t* block, uint64_t bits) {
  for (; bits != 0; bits &= bits - 1) ++counts[block[std::countr_zero(bits)]];
}

inline void SubtractBits(ByteCounts& counts, const uint8_t* block, uint64_t bits) {
  for (; bits != 0; bits &= bits - 1) --counts[block[std::countr_zero(bits)]];
}

// Slice i (0..15) of the work on a 64-byte block: adds its bytes 4i..4i+3
// to four count tables (four, so that a run of one value does not wait on
// its own increments), and every fourth slice adds 16 bytes to the block's
// printable mask.
inline void BlockSlice(const uint8_t* block, int i, uint16_t (&t)[4][256], uint64_t& mask) {
  uint32_t w;
  std::memcpy(&w, block + 4 * i, 4);
  ++t[0][w & 0xFF];
  ++t[1][(w >> 8) & 0xFF];
  ++t[2][(w >> 16) & 0xFF];
  ++t[3][w >> 24];
  if (i % 4 == 0) mask |= PrintableMask16(block + 4 * i) << (4 * i);
}

// Counts one 1024-byte chunk, and its 16 byte groups, and gives the
// printable masks of its 16 blocks; hashes it on the way when given a digest,
// with the counting in slices between the rounds.
inline void CountChunk(const uint8_t* p, uint16_t* out, uint32_t* groups, uint64_t* masks,
                       BlockSha256* digest) {
  uint16_t t[4][256];
  std::memset(t, 0, sizeof t);
  constexpr size_t kBlocks = kWindowStep / kBlock;
  std::fill_n(masks, kBlocks, 0);
  auto slice = [&](const uint8_t* block, int i) {
    BlockSlice(block, i, t, masks[(block - p) / kBlock]);
  };
#if defined(__SHA__)
  if (digest) {
    digest->BlocksWith(p, kBlocks, slice);
  } else
#endif
  {
    for (size_t b = 0; b < kBlocks; ++b) {
      if (digest) digest->Block(p + kBlock * b);
      for (int i = 0; i < 16; ++i) slice(p + kBlock * b, i);
    }
  }
  for (int v = 0; v < 256; ++v) {
    out[v] = static_cast<uint16_t>(t[0][v] + t[1][v] + t[2][v] + t[3][v]);
  }
  for (int g = 0; g < 16; ++g) {
    const uint16_t* c = out + 16 * g;
    uint32_t a = 0, b = 0;
    for (int i = 0; i < 16; i += 2) {
      a += c[i];
      b += c[i + 1];
    }
    groups[g] = a + b;
  }
}

}  // namespace

size_t SnapshotStrideFor(uint64_t file_size) {
  uint64_t stride = std::bit_ceil(std::max<uint64_t>(file_size / 64, 1));
  return static_cast<size_t>(std::clamp<uint64_t>(stride, kMinSnapshotStride, kSnapshotStride));
}

WholeFileStats ScanWholeFile(std::span<const uint8_t> file, const ReleaseFn& release,
                             bool with_sha256) {
  WholeFileStats stats;
  std::optional<BlockSha256> digest;
  if (with_sha256 && BlockSha256::Supported()) digest.emplace();
  BlockSha256* const hash = digest ? &*digest : nullptr;
  const size_t n = file.size();
  stats.size = n;
  const size_t stride = stats.snapshot_stride = SnapshotStrideFor(n);
  const uint8_t* data = file.data();
  const auto& clogc = CLogCTable();
  StringScanner strings(stats);

  uint64_t cells[16][16] = {};  // byte counts per (entropy bin, byte group)
  const size_t chunks = n / kWindowStep;
  const bool windows = n >= kWindowSize;
  uint16_t counts[2][256];
  uint32_t groups[2][16];
  uint32_t recent[256] = {};  // counts since the last flush into stats.counts
  size_t released = 0;
  stats.snapshots.reserve(chunks * kWindowStep / stride + 1);
  const bool keep_chunks = n <= kChunkCountsLimit;
  if (keep_chunks) stats.chunk_counts.resize(chunks);
  stats.snapshots.emplace_back();
  stats.snapshots.back().fill(0);
  uint64_t masks[kWindowStep / kBlock + 1];
  masks[0] = MaskAt(data, n);

  for (size_t k = 0; k < chunks; ++k) {
    const uint8_t* p = data + k * kWindowStep;
    // Small files count straight into their kept chunk counts.
    uint16_t* cur = keep_chunks ? stats.chunk_counts[k].data() : counts[k & 1];
    uint32_t* cur_groups = groups[k & 1];
    CountChunk(p, cur, cur_groups, masks, hash);
    for (int v = 0; v < 256; ++v) recent[v] += cur[v];

    // Strings: the 16 blocks of the chunk, with the first block of the next
    // one as look-ahead. String characters are all printable, so a chunk
    // with more string bytes than printable bytes outside strings takes the
    // printable part of its histogram and gives back those few bytes.
    constexpr size_t kBlocks = kWindowStep / kBlock;
    const size_t next_at = (k + 1) * kWindowStep;
    masks[kBlocks] = MaskAt(data + next_at, n - next_at);
    uint64_t in_string[kBlocks];
    unsigned in_string_bytes = 0, loose_printable = 0;
    for (size_t b = 0; b < kBlocks; ++b) {
      in_string[b] = strings.Block(masks[b], masks[b + 1]);
      in_string_bytes += static_cast<unsigned>(std::popcount(in_string[b]));
      loose_printable += static_cast<unsigned>(std::popcount(masks[b] & ~in_string[b]));
    }
    if (in_string_bytes > loose_printable) {
      for (int v = 0x20; v <= 0x7E; ++v) stats.string_chars[v] += cur[v];
      for (size_t b = 0; b < kBlocks; ++b) {
        SubtractBits(stats.string_chars, p + kBlock * b, masks[b] & ~in_string[b]);
      }
    } else if (in_string_bytes > 0) {
      for (size_t b = 0; b < kBlocks; ++b)
        AddBits(stats.string_chars, p + kBlock * b, in_string[b]);
    }
    masks[0] = masks[kBlocks];

    // Window k-1 is chunk k-1 followed by chunk k.
    if (windows && k >= 1) {
      const uint16_t* prev = keep_chunks ? stats.chunk_counts[k - 1].data() : counts[(k - 1) & 1];
      const uint32_t* prev_groups = groups[(k - 1) & 1];
      double s[4] = {0.0, 0.0, 0.0, 0.0};
      for (int v = 0; v < 256; v += 4) {
        s[0] += clogc[prev[v] + cur[v]];
        s[1] += clogc[prev[v + 1] + cur[v + 1]];
        s[2] += clogc[prev[v + 2] + cur[v + 2]];
        s[3] += clogc[prev[v + 3] + cur[v + 3]];
      }
      double entropy = 11.0 - ((s[0] + s[1]) + (s[2] + s[3])) / 2048.0;
      int bin = std::clamp(static_cast<int>(2.0 * entropy), 0, 15);
      for (int g = 0; g < 16; ++g) cells[bin][g] += prev_groups[g] + cur_groups[g];
    }

    const size_t done = (k + 1) * kWindowStep;
    if (done % stride == 0) {
      for (int v = 0; v < 256; ++v) {
        stats.counts[v] += recent[v];
        recent[v] = 0;
      }
      auto& snap = stats.snapshots.emplace_back();
      for (int v = 0; v < 256; ++v) snap[v] = static_cast<uint32_t>(stats.counts[v]);
    }
    if (release && done - released >= kReleaseStride) {
      release(released, done - released);
      released = done;
    }
  }
  for (int v = 0; v < 256; ++v) stats.counts[v] += recent[v];

  // The bytes after the last whole chunk belong to no window.
  const size_t tail = chunks * kWindowStep;
  if (hash) {
    size_t at = tail;
    for (; n - at >= kBlock; at += kBlock) hash->Block(data + at);
    stats.sha256 = hash->FinishHex(data + at, n - at);
  }
  if (tail < n) {
    CountBytes(file.subspan(tail), stats.counts);
    for (size_t at = tail; at < n; at += kBlock) {
      uint64_t next = at + kBlock < n ? MaskAt(data + at + kBlock, n - at - kBlock) : 0;
      AddBits(stats.string_chars, data + at, strings.Block(masks[0], next));
      masks[0] = next;
    }
  }

  uint64_t total = 0;
  if (!windows && n > 0) {
    // A short file is one window: the whole file.
    double entropy = 0.0;
    for (uint64_t c : stats.counts) {
      if (c == 0) continue;
      double p = static_cast<double>(c) / static_cast<double>(n);
      entropy -= p * Log2(p);
    }
    int bin = std::min(static_cast<int>(std::floor(2.0 * entropy)), 15);
    bin = std::max(bin, 0);
    for (int v = 0; v < 256; ++v) cells[bin][v / 16] += stats.counts[v];
    total = n;
  } else if (windows) {
    total = static_cast<uint64_t>(chunks - 1) * kWindowSize;
  }
  for (int e = 0; e < 16; ++e) {
    for (int g = 0; g < 16; ++g) {
      stats.byte_entropy[16 * e + g] =
          total > 0 ? static_cast<double>(cells[e][g]) / static_cast<double>(total) : 0.0;
    }
  }
  // Small files are not worth the system call.
  if (release && n >= kReleaseStride && released < n) release(released, n - released);
  return stats;
}

ByteCounts CountRange(std::span<const uint8_t> file, const WholeFileStats* stats, uint64_t offset,
                      uint64_t length) {
  ByteCounts counts{};
  if (offset >= file.size()) return counts;
  uint64_t end = offset + std::min<uint64_t>(length, file.size() - offset);
  if (stats && !stats->chunk_counts.empty() && end - offset >= 2 * kWindowStep) {
    // Whole snapshot strides from the snapshots, the chunks beside them from
    // their own counts, the edges byte by byte.
    uint64_t a = (offset + kWindowStep - 1) / kWindowStep;
    uint64_t b = std::min<uint64_t>(end / kWindowStep, stats->chunk_counts.size());
    if (a < b) {
      std::array<uint32_t, 256> sum{};
      const uint64_t per = stats->snapshot_stride / kWindowStep;  // chunks per stride
      const uint64_t sa = (a + per - 1) / per;
      const uint64_t sb = b / per;
      auto add_chunks = [&](uint64_t from, uint64_t to) {
        for (uint64_t k = from; k < to; ++k) {
          const auto& chunk = stats->chunk_counts[k];
          for (int v = 0; v < 256; ++v) sum[v] += chunk[v];
        }
      };
      if (sa < sb && sb < stats->snapshots.size()) {
        const auto& hi = stats->snapshots[sb];
        const auto& lo = stats->snapshots[sa];
        for (int v = 0; v < 256; ++v) sum[v] = hi[v] - lo[v];
        add_chunks(a, sa * per);
        add_chunks(sb * per, b);
      } else {
        add_chunks(a, b);
      }
      for (int v = 0; v < 256; ++v) counts[v] = sum[v];
      CountBytes(file.subspan(offset, a * kWindowStep - offset), counts);
      CountBytes(file.subspan(b * kWindowStep, end - b * kWindowStep), counts);
      return counts;
    }
  }
  const uint64_t stride = stats ? stats->snapshot_stride : 0;
  if (stride > 0 && end - offset >= 2 * stride) {
    uint64_t a = (offset + stride - 1) / stride;
    uint64_t b = end / stride;
    if (a < b && b < stats->snapshots.size()) {
      const auto& hi = stats->snapshots[b];
      const auto& lo = stats->snapshots[a];
      for (int v = 0; v < 256; ++v) counts[v] = static_cast<uint32_t>(hi[v] - lo[v]);
      CountBytes(file.subspan(offset, a * stride - offset), counts);
      CountBytes(file.subspan(b * stride, end - b * stride), counts);
      return counts;
    }
  }
  CountBytes(file.subspan(offset, end - offset), counts);
  return counts;
}

}  // namespace zuvo::engine

#include "engine/features/feature_names.h"

namespace zuvo::engine {

void AppendStringFeatures(const WholeFileStats& stats, FeatureList& out) {
  const FeatureNames& names = Names();
  const uint64_t total = stats.string_length;
  const bool any = stats.string_count > 0;
  out.emplace_back("StringCount", static_cast<double>(stats.string_count));
  out.emplace_back(
      "StringMeanLength",
      any ? static_cast<double>(total) / static_cast<double>(stats.string_count) : 0.0);
  out.emplace_back("StringEntropy", any ? EntropyFromCounts(stats.string_chars, total) : 0.0);
  for (int i = 0; i < 95; ++i) {
    out.emplace_back(
        names.string_hist[i],
        any ? static_cast<double>(stats.string_chars[32 + i]) / static_cast<double>(total) : 0.0);
  }
}

void AppendHistogramFeatures(const WholeFileStats& stats, FeatureList& out) {
  const FeatureNames& names = Names();
  for (int v = 0; v < 256; ++v) {
    out.emplace_back(names.byte_hist[v], stats.size > 0 ? static_cast<double>(stats.counts[v]) /
                                                              static_cast<double>(stats.size)
                                                        : 0.0);
  }
  for (int i = 0; i < 256; ++i) out.emplace_back(names.byte_ent[i], stats.byte_entropy[i]);
}

FeatureList ExtractStrings(std::span<const uint8_t> file) {
  FeatureList out;
  AppendStringFeatures(ScanWholeFile(file), out);
  return out;
}

FeatureList ExtractHistograms(std::span<const uint8_t> file) {
  FeatureList out;
  AppendHistogramFeatures(ScanWholeFile(file), out);
  return out;
}

}  // namespace zuvo::engine
