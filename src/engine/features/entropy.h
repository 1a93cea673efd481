// Shannon entropy and byte counting, the arithmetic under every feature.
#ifndef ZUVO_ENGINE_FEATURES_ENTROPY_H_
#define ZUVO_ENGINE_FEATURES_ENTROPY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zuvo::engine {

using ByteCounts = std::array<uint64_t, 256>;

// Adds the occurrences of each byte value in `bytes` to `counts`.
void CountBytes(std::span<const uint8_t> bytes, ByteCounts& counts);

// The base-2 logarithm from the basic arithmetic operations alone (within
// about an ulp; exact for powers of two). The C libraries of the Linux and
// Windows builds round their log2 differently in the last digit, and the
// feature records of both builds must be the same to the bit.
double Log2(double x);

// H = log2(n) - (sum of c * log2(c)) / n over the non-zero counts; 0.0 when
// n is 0. Bits per byte, 0.0 to 8.0.
double EntropyFromCounts(const ByteCounts& counts, uint64_t n);

// The entropy of a byte view (0.0 for an empty one).
double CalcEntropy(std::span<const uint8_t> bytes);

// Entry c (0 to 2048) is c * log2(c) in double precision, entry 0 is 0.0.
const std::array<double, 2049>& CLogCTable();

// The safe float rule: NaN and infinities become 0.0.
double SafeFloat(double value);

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_FEATURES_ENTROPY_H_
