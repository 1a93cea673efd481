#include "engine/features/entropy.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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

double Log2(double x) {
  if (std::isnan(x) || x < 0.0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0.0) return -std::numeric_limits<double>::infinity();
  if (std::isinf(x)) return x;
  // x = 2^e * (1 + f) with 1 + f in [sqrt(1/2), sqrt(2)); frexp and the
  // scaling by two are exact.
  int e = 0;
  double m = std::frexp(x, &e);
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    --e;
  }
  const double f = m - 1.0;  // exact: m is within a factor of two of 1
  if (f == 0.0) return static_cast<double>(e);
  // ln(1 + f) = 2 atanh(s) with s = f / (2 + f), |s| < 0.1716: the series
  // 2s + 2s^3/3 + 2s^5/5 + ... is below half an ulp after the s^23 term.
  const double s = f / (2.0 + f);
  const double z = s * s;
  double r = 2.0 / 23.0;
  for (int k = 21; k >= 3; k -= 2) r = 2.0 / k + z * r;
  // 2s = f - s * f, which keeps the leading digits of f exact.
  const double ln = f - s * (f - z * r);
  constexpr double kInvLn2 = 1.44269504088896340736;
  return static_cast<double>(e) + ln * kInvLn2;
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
      sum += dc * Log2(dc);
    }
  }
  double dn = static_cast<double>(n);
  return Log2(dn) - sum / dn;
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
    for (int c = 1; c <= 2048; ++c) t[c] = c * Log2(static_cast<double>(c));
    return t;
  }();
  return table;
}

double SafeFloat(double value) {
  return std::isfinite(value) ? value : 0.0;
}

}  // namespace zuvo::engine
