#include "engine/features/entropy.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zuvo::engine {

namespace {

// Four tables let consecutive equal bytes (runs of zeros, fills) update
// different counters, so the increments do not wait on each other. Byte i
// goes to table i % 4, so no table counts more than a quarter of `n`,
// rounded up: that must fit in T.
template <typename T>
void CountInFourTables(const uint8_t* p, size_t n, ByteCounts& counts) {
  T tables[4][256];
  std::memset(tables, 0, sizeof tables);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++tables[0][p[i]];
    ++tables[1][p[i + 1]];
    ++tables[2][p[i + 2]];
    ++tables[3][p[i + 3]];
  }
  for (; i < n; ++i) ++tables[i % 4][p[i]];
  for (int v = 0; v < 256; ++v) {
    counts[v] += uint64_t{tables[0][v]} + tables[1][v] + tables[2][v] + tables[3][v];
  }
}

}  // namespace

void CountBytes(std::span<const uint8_t> bytes, ByteCounts& counts) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  // Very short ranges are not worth clearing tables for.
  if (n < 256) {
    for (size_t i = 0; i < n; ++i) ++counts[p[i]];
    return;
  }
  // 16-bit tables (quicker to clear and add up) while a table's count fits,
  // 32-bit ones in rounds of 2^30 bytes beyond.
  if (n <= 4 * size_t{UINT16_MAX}) {
    CountInFourTables<uint16_t>(p, n, counts);
    return;
  }
  while (n > 0) {
    const size_t round = n < (size_t{1} << 30) ? n : (size_t{1} << 30);
    CountInFourTables<uint32_t>(p, round, counts);
    p += round;
    n -= round;
  }
}

double EntropyFromCounts(const ByteCounts& counts, uint64_t n) {
  if (n == 0) return 0.0;
  // Small counts (most of them, in sections and resources) come from the
  // table, which holds the very same products.
  const auto& clogc = CLogCTable();
  double sum = 0.0;
  for (uint64_t c : counts) {
    if (c < clogc.size()) {
      sum += clogc[c];
    } else {
      double dc = static_cast<double>(c);
      sum += dc * std::log2(dc);
    }
  }
  double dn = static_cast<double>(n);
  return std::log2(dn) - sum / dn;
}

double CalcEntropy(std::span<const uint8_t> bytes) {
  ByteCounts counts{};
  CountBytes(bytes, counts);
  return EntropyFromCounts(counts, bytes.size());
}

const std::array<double, 2049>& CLogCTable() {
  static const std::array<double, 2049> table = [] {
    std::array<double, 2049> t{};
    t[0] = 0.0;
    for (int c = 1; c <= 2048; ++c) t[c] = c * std::log2(static_cast<double>(c));
    return t;
  }();
  return table;
}

double SafeFloat(double value) {
  return std::isfinite(value) ? value : 0.0;
}

}  // namespace zuvo::engine
