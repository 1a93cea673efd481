// The features that treat a file as plain bytes: byte histogram, byte-entropy
// histogram over sliding windows, printable-string statistics and the file
// entropy, all from one pass over the bytes.
#ifndef ZUVO_ENGINE_FEATURES_WHOLE_FILE_H_
#define ZUVO_ENGINE_FEATURES_WHOLE_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/features/entropy.h"
#include "engine/features/features.h"

namespace zuvo::engine {

inline constexpr size_t kWindowSize = 2048;
inline constexpr size_t kWindowStep = 1024;
inline constexpr size_t kMinStringLength = 5;
// Cumulative byte counts are kept at every multiple of a stride, so the
// histogram of any range (a section, the overlay, a resource) costs two
// short edge counts, not a second pass. Small files get a short stride (at
// most 64 snapshots up to 4 MiB), larger ones this longest stride.
inline constexpr size_t kSnapshotStride = 64 * 1024;
inline constexpr size_t kMinSnapshotStride = 1024;  // == kWindowStep
size_t SnapshotStrideFor(uint64_t file_size);
// Files up to this size also keep the byte counts of every 1 KiB chunk (half
// their size in memory), so that a range costs edges of under 1 KiB.
inline constexpr size_t kChunkCountsLimit = 4u << 20;

struct WholeFileStats {
  uint64_t size = 0;
  ByteCounts counts{};                     // occurrences of each byte value
  std::array<double, 256> byte_entropy{};  // cell 16e + g, normalised
  uint64_t string_count = 0;
  uint64_t string_length = 0;  // total length of all strings
  ByteCounts string_chars{};   // characters of all strings
  size_t snapshot_stride = kSnapshotStride;
  std::vector<std::array<uint32_t, 256>> snapshots;     // counts before j * snapshot_stride
  std::vector<std::array<uint16_t, 256>> chunk_counts;  // counts of chunk k (small files)
  std::string sha256;  // of the whole file, when asked for and the processor can
};

// Called with ranges the pass has finished with, in file order.
using ReleaseFn = std::function<void(size_t offset, size_t length)>;

// With `with_sha256`, the pass also hashes the bytes as it counts them
// (stats.sha256), on processors with the SHA extensions (BlockSha256).
WholeFileStats ScanWholeFile(std::span<const uint8_t> file, const ReleaseFn& release = {},
                             bool with_sha256 = false);

// The byte counts of file[offset, offset + length); uses the snapshots of
// `stats` (when given) for large ranges.
ByteCounts CountRange(std::span<const uint8_t> file, const WholeFileStats* stats, uint64_t offset,
                      uint64_t length);

// "StringCount", "StringMeanLength", "StringEntropy", "StringHist_00" ..
// "StringHist_94": 98 entries.
void AppendStringFeatures(const WholeFileStats& stats, FeatureList& out);
// "ByteHist_00" .. "ByteHist_FF", then "ByteEnt_00" .. "ByteEnt_FF": 512.
void AppendHistogramFeatures(const WholeFileStats& stats, FeatureList& out);

// The string and histogram features alone, each from a pass of its own.
FeatureList ExtractStrings(std::span<const uint8_t> file);
FeatureList ExtractHistograms(std::span<const uint8_t> file);

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_FEATURES_WHOLE_FILE_H_
