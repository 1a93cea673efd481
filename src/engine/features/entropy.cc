#include "engine/features/entropy.h"

#include <cmath>
#include <cstring>

namespace zuvo::engine {

void CountBytes(std::span<const uint8_t> bytes, ByteCounts& counts) {
  // Short ranges (most resources) are not worth the split tables.
  if (bytes.size() < 4096) {
    for (uint8_t b : bytes) ++counts[b];
    return;
  }
  // Four tables let consecutive equal bytes update different counters, so
  // the increments do not wait on each other.
  uint32_t tables[4][256];
  std::memset(tables, 0, sizeof tables);
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    // 32-bit counters cannot overflow within 2^30 bytes per round.
    size_t round = n < (size_t{1} << 30) ? n : (size_t{1} << 30);
    size_t i = 0;
    for (; i + 4 <= round; i += 4) {
      ++tables[0][p[i]];
      ++tables[1][p[i + 1]];
      ++tables[2][p[i + 2]];
      ++tables[3][p[i + 3]];
    }
    for (; i < round; ++i) ++tables[0][p[i]];
    for (int v = 0; v < 256; ++v) {
      counts[v] += uint64_t{tables[0][v]} + tables[1][v] + tables[2][v] + tables[3][v];
    }
    std::memset(tables, 0, sizeof tables);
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

double SafeFloat(double value) { return std::isfinite(value) ? value : 0.0; }

}  // namespace zuvo::engine
