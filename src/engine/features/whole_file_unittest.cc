/*
 * Pins the results of the plain-byte scan, the entropy helpers and the CRC-32 hash. Small inputs
 * with hand-worked answers go through the extractors, and the tests look up the resulting features
 * by name. Larger random inputs are compared with ReferenceScan, a slow byte-by-byte version, or
 * with a second route to the same number, such as a direct count of a range. The random generators
 * have fixed seeds, so a failure comes back on the next run. Each test builds its own data and
 * shares no changing state with the others.
 */
#include "engine/features/whole_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/features/block_sha256.h"
#include "engine/features/crc32.h"
#include "engine/features/entropy.h"
#include "platform/crypto.h"

namespace zuvo::engine {
namespace {

// Borrows the characters without copying them, so the string must outlive the span. A temporary,
// as in CalcEntropy(Bytes("abab")), lives until the end of the full expression, which covers the
// call.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Repeated names collapse into one entry, so a size check on the map also catches duplicates.
// Reading an absent name through operator[] inserts 0.0, so an expected zero alone does not show
// that the feature exists.
std::map<std::string, double> AsMap(const FeatureList& list) {
  std::map<std::string, double> m;
  for (const auto& [k, v] : list) m[std::string(k)] = v;
  return m;
}

// Two upper-case digits, as in "ByteHist_FF"; the buffer has room for them and the closing NUL, so
// values go up to 255.
std::string Hex2(unsigned v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}

// 250 equally frequent values have an entropy of log2(250) = 7.966 bits, and twice that, rounded
// down, is bin 15: cells F0 to FF. Groups 0 to 14 hold 16 values of 4 bytes each, 64 of 1000 bytes
// or 0.064. Group 15 holds only the values 240 to 249, 40 bytes or 0.04.
TEST(WholeFile, ThousandByteExampleLandsInTheTopEntropyBin) {
  std::string data;
  for (int round = 0; round < 4; ++round) {
    for (int v = 0; v < 250; ++v) data.push_back(static_cast<char>(v));
  }
  auto m = AsMap(ExtractHistograms(Bytes(data)));
  ASSERT_EQ(m.size(), 512u);
  for (unsigned i = 0; i < 256; ++i) {
    double expected_ent = i >= 0xF0 && i <= 0xFE ? 0.064 : i == 0xFF ? 0.04 : 0.0;
    EXPECT_NEAR(m["ByteEnt_" + Hex2(i)], expected_ent, 1e-15) << i;
    EXPECT_NEAR(m["ByteHist_" + Hex2(i)], i <= 0xF9 ? 0.004 : 0.0, 1e-15) << i;
  }
}

TEST(WholeFile, ZeroFileIsAllInTheLowestBin) {
  std::string data(4096, '\0');
  auto m = AsMap(ExtractHistograms(Bytes(data)));
  EXPECT_EQ(m["ByteEnt_00"], 1.0);
  EXPECT_EQ(m["ByteHist_00"], 1.0);
  double others = 0;
  for (const auto& [k, v] : m) {
    if (k != "ByteEnt_00" && k != "ByteHist_00") others += v;
  }
  EXPECT_EQ(others, 0.0);
}

// Counts, means and shares would all divide by zero here; the full set of names must still come
// out, with zeros as values.
TEST(WholeFile, EmptyInputGivesZeros) {
  std::string empty;
  EXPECT_EQ(CalcEntropy(Bytes(empty)), 0.0);
  auto strings = ExtractStrings(Bytes(empty));
  auto hist = ExtractHistograms(Bytes(empty));
  ASSERT_EQ(strings.size(), 98u);
  ASSERT_EQ(hist.size(), 512u);
  for (const auto& [k, v] : strings) EXPECT_EQ(v, 0.0) << k;
  for (const auto& [k, v] : hist) EXPECT_EQ(v, 0.0) << k;
}

// Chunk pattern: zeros first, then a chunk holding every value four times.
std::string ZerosThenSpread(size_t size) {
  std::string data(size, '\0');
  // Starts after the first full window, so sizes up to 2048 stay all zero.
  for (size_t i = 2048; i < size; ++i) data[i] = static_cast<char>((i - 2048) % 256);
  return data;
}

TEST(WholeFile, WindowCountFollowsTheFileLength) {
  struct Case {
    size_t size;
    double bin0_share;  // share of window bytes in entropy bin 0
  };
  // 2047 bytes: one window over the whole (all-zero) file; 2048 and 3071:
  // one sliding window of zeros; 3072: a second window half zeros, half
  // spread, whose entropy is well above bin 0.
  for (Case c : {Case{2047, 1.0}, Case{2048, 1.0}, Case{3071, 1.0}, Case{3072, 0.5}}) {
    auto m = AsMap(ExtractHistograms(Bytes(ZerosThenSpread(c.size))));
    double bin0 = 0, total = 0;
    for (unsigned i = 0; i < 256; ++i) {
      double v = m["ByteEnt_" + Hex2(i)];
      total += v;
      // Cell 16e + g belongs to entropy bin e, so the first 16 cells are bin 0.
      if (i < 16) bin0 += v;
    }
    EXPECT_NEAR(total, 1.0, 1e-12) << c.size;
    EXPECT_NEAR(bin0, c.bin0_share, 1e-12) << c.size;
  }
}

TEST(WholeFile, ShortFileIsOneWindowOverAllItsBytes) {
  // 2047 bytes, 1024 zeros then every value four times (minus one byte):
  // the whole-file entropy decides the bin, the whole file the groups.
  std::string data(2047, '\0');
  // Zero occurs 1024 + 4 = 1028 times in all, and 255 only three times because the file stops one
  // byte short.
  for (size_t i = 1024; i < data.size(); ++i) data[i] = static_cast<char>((i - 1024) % 256);
  auto m = AsMap(ExtractHistograms(Bytes(data)));
  ByteCounts counts{};
  CountBytes(Bytes(data), counts);
  double entropy = 0;
  for (uint64_t c : counts) {
    // Absent values are skipped: log2(0) is minus infinity, and zero times that is NaN.
    if (c) entropy -= c / 2047.0 * std::log2(c / 2047.0);
  }
  // The entropy is about 4.98 bits, so the bin is 9. The cap matters only at exactly 8 bits, where
  // the doubled value would be 16.
  int bin = std::min(static_cast<int>(std::floor(2 * entropy)), 15);
  for (unsigned g = 0; g < 16; ++g) {
    uint64_t in_group = 0;
    for (unsigned v = 16 * g; v < 16 * g + 16; ++v) in_group += counts[v];
    EXPECT_DOUBLE_EQ(m["ByteEnt_" + Hex2(16 * bin + g)], in_group / 2047.0) << g;
  }
}

// Eight rounds of 256 values fill exactly one window with an entropy of 8 bits. Doubled, that is
// 16, one past the last row of the 256 cells, so it has to be clamped to 15.
TEST(WholeFile, UniformWindowGoesToBinFifteenNotSixteen) {
  std::string uniform;
  for (int r = 0; r < 8; ++r) {
    for (int v = 0; v < 256; ++v) uniform.push_back(static_cast<char>(v));
  }
  auto m = AsMap(ExtractHistograms(Bytes(uniform)));
  for (unsigned g = 0; g < 16; ++g) EXPECT_DOUBLE_EQ(m["ByteEnt_" + Hex2(0xF0 + g)], 1.0 / 16);
  std::string flat(2048, 'x');
  auto f = AsMap(ExtractHistograms(Bytes(flat)));
  EXPECT_EQ(f["ByteEnt_07"], 1.0);  // 'x' is 0x78: group 7, bin 0
}

TEST(WholeFile, ElevenByteStringExample) {
  // The NUL is added as a character of its own, since a single literal would be cut off at it when
  // turned into a string.
  std::string data = std::string("ABCDE") + '\0' + "abcde";
  auto m = AsMap(ExtractStrings(Bytes(data)));
  EXPECT_EQ(m["StringCount"], 2.0);
  EXPECT_EQ(m["StringMeanLength"], 5.0);
  // Ten different characters, once each, give log2(10) bits over the string characters; the NUL
  // does not count.
  EXPECT_DOUBLE_EQ(m["StringEntropy"], 3.321928094887362);
  // The index is the character code minus 0x20: 'A' is 65 - 32 = 33 and 'a' is 97 - 32 = 65. Each
  // is one character of ten.
  EXPECT_DOUBLE_EQ(m["StringHist_33"], 0.1);
  EXPECT_DOUBLE_EQ(m["StringHist_65"], 0.1);
  EXPECT_EQ(m["StringHist_00"], 0.0);
}

TEST(WholeFile, PrintableRunRules) {
  struct Case {
    std::string data;
    double count;
    double total_length;
  };
  // Some literals are split after a hex escape because the escape would otherwise take the
  // following F as another digit. Pieces shorter than five characters, such as "AB" before the tab
  // or "FGHI" after 0x80, add neither to the count nor to the length.
  const Case cases[] = {
      {"ABCD", 0, 0},           // four bytes are no string
      {"ABCDE", 1, 5},          // five are
      {"AB\tCDEFG", 1, 5},      // a tab ends a run
      {"ABCDE\nFGHIJ", 2, 10},  // so does a line feed
      {"ABCDE\x7F"
       "FGHIJK",
       2, 11},  // and 0x7F
      {"ABCDE\x80"
       "FGHI",
       1, 5},           // and bytes of 0x80 and above
      {" ~ ~ ", 1, 5},  // space and tilde belong to runs
      {std::string(3, '\0') + "hello" + std::string(3, '\0'), 1, 5},
  };
  for (const Case& c : cases) {
    auto m = AsMap(ExtractStrings(Bytes(c.data)));
    EXPECT_EQ(m["StringCount"], c.count) << c.data;
    // The total length is not a feature, so it is won back as mean times count: 5.5 * 2 = 11 for
    // the 0x7F case.
    EXPECT_EQ(c.count ? m["StringMeanLength"] * c.count : 0.0, c.total_length) << c.data;
    if (c.count == 0) {
      // Adding 100 and dropping the first digit pads the index to two digits: 107 becomes "07".
      for (int i = 0; i < 95; ++i)
        EXPECT_EQ(m["StringHist_" + std::to_string(100 + i).substr(1)], 0.0);
    }
  }
}

// Straightforward definitions, byte by byte and window by window.
struct Reference {
  double count = 0, length = 0;
  ByteCounts chars{};
  // Stays all zero for data shorter than one window, which ReferenceScan does not work out.
  std::array<double, 256> ent{};
};

Reference ReferenceScan(const std::string& data) {
  Reference r;
  size_t run = 0;
  // Ends the current run at `end`, exclusive. The characters are counted only now, because whether
  // they belong to a string is not known until the run has reached five.
  auto close = [&](size_t end) {
    if (run >= 5) {
      ++r.count;
      r.length += run;
      for (size_t i = end - run; i < end; ++i) ++r.chars[static_cast<uint8_t>(data[i])];
    }
    run = 0;
  };
  for (size_t i = 0; i < data.size(); ++i) {
    auto b = static_cast<uint8_t>(data[i]);
    if (b >= 0x20 && b <= 0x7E) {
      ++run;
    } else {
      close(i);
    }
  }
  // A run that reaches the last byte has no byte after it to end it.
  close(data.size());
  if (data.size() >= 2048) {
    const auto& table = CLogCTable();
    size_t windows = (data.size() - 2048) / 1024 + 1;
    std::array<double, 256> cells{};
    for (size_t w = 0; w < windows; ++w) {
      std::array<int, 256> c{};
      for (size_t i = 1024 * w; i < 1024 * w + 2048; ++i) ++c[static_cast<uint8_t>(data[i])];
      double s = 0;
      // The table holds c * log2(c), with 0 for c = 0, so absent values add nothing.
      for (int v = 0; v < 256; ++v) s += table[c[v]];
      // With 2048 bytes, the entropy is log2(2048) - s / 2048, hence the 11. One repeated value
      // gives s = 2048 * 11 and bin 0; a uniform window gives s = 256 * 8 * 3 = 6144, an entropy
      // of 8 and, after the clamp, bin 15.
      int bin = std::clamp(static_cast<int>(2 * (11.0 - s / 2048.0)), 0, 15);
      for (int v = 0; v < 256; ++v) cells[16 * bin + v / 16] += c[v];
    }
    // Windows overlap by half, so the divisor is the number of window bytes, not the file size.
    // The cells then add up to 1.
    for (auto& cell : cells) cell /= static_cast<double>(windows * 2048);
    r.ent = cells;
  }
  return r;
}

TEST(WholeFile, AgreesWithByteByByteDefinitionsOnVariedData) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 150; ++round) {
    size_t size = rng() % 9000;
    // Mostly printable, mostly binary or mixed, so runs cross the 64-byte
    // and 1024-byte boundaries of the fast scan in every way.
    int printable_percent = std::array<int, 4>{10, 50, 90, 99}[round % 4];
    std::string data(size, '\0');
    // Printable bytes run from 0x20 to 0x7E; the others are drawn from below 0x20 or from 0x7F to
    // 0xFF, so both sides of the range are met.
    for (auto& ch : data) {
      ch = static_cast<int>(rng() % 100) < printable_percent
               ? static_cast<char>(0x20 + rng() % 95)
               : static_cast<char>(rng() % 2 ? rng() % 0x20 : 0x7F + rng() % 0x81);
    }
    Reference ref = ReferenceScan(data);
    WholeFileStats stats = ScanWholeFile(Bytes(data));
    ASSERT_EQ(stats.string_count, ref.count) << round;
    ASSERT_EQ(stats.string_length, ref.length) << round;
    ASSERT_EQ(stats.string_chars, ref.chars) << round;
    // Shorter data is one window over the whole file, a case ReferenceScan leaves out.
    if (size >= 2048) {
      for (int i = 0; i < 256; ++i) ASSERT_DOUBLE_EQ(stats.byte_entropy[i], ref.ent[i]) << round;
    }
  }
}

// The hash taken in the pass is the file's SHA-256 whatever the size:
// around the 64-byte block and padding edges, the 1 KiB chunks and the
// limit of kept chunk counts. The rest of the pass is as without it.
TEST(WholeFile, HashTakenInThePassIsTheSha256) {
  if (!BlockSha256::Supported()) GTEST_SKIP() << "no SHA extensions on this processor";
  std::mt19937 rng(99);
  // SHA-256 padding needs nine bytes, so a tail of 55 still fits its 64-byte block and one of 56
  // needs another. 119 and 120 repeat this after one full block, and 2048 + 64 + 55 does so after
  // whole chunks.
  for (size_t size : {size_t{1}, size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{119},
                      size_t{120}, size_t{1023}, size_t{1024}, size_t{1087}, size_t{2048 + 64 + 55},
                      size_t{170001}, kChunkCountsLimit + 3}) {
    std::string data(size, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng() % 3 ? 0x20 + rng() % 95 : rng() % 256);
    WholeFileStats hashed = ScanWholeFile(Bytes(data), {}, /*with_sha256=*/true);
    EXPECT_EQ(hashed.sha256, platform::Sha256Hex(data)) << size;
    WholeFileStats plain = ScanWholeFile(Bytes(data));
    EXPECT_TRUE(plain.sha256.empty());
    EXPECT_EQ(hashed.counts, plain.counts) << size;
    EXPECT_EQ(hashed.string_count, plain.string_count) << size;
    EXPECT_EQ(hashed.string_length, plain.string_length) << size;
    EXPECT_EQ(hashed.string_chars, plain.string_chars) << size;
    EXPECT_EQ(hashed.byte_entropy, plain.byte_entropy) << size;
    EXPECT_EQ(hashed.chunk_counts, plain.chunk_counts) << size;
  }
}

// A range of one repeated byte puts the most into one counter: around the
// sizes where the counting changes its tables.
TEST(WholeFile, ByteCountsAtTheEdgesOfTheCountingTables) {
  // The large sizes lie around 4 * 65535 = 262140, the most that four 16-bit counters can hold
  // between them when a single value takes every increment.
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{259}, 4 * size_t{UINT16_MAX} - 1,
        4 * size_t{UINT16_MAX}, 4 * size_t{UINT16_MAX} + 1, 4 * size_t{UINT16_MAX} + 3}) {
    std::string same(size, '\xAB');
    ByteCounts counts{};
    counts[0xAB] = 7;  // counts are added to
    CountBytes(Bytes(same), counts);
    EXPECT_EQ(counts[0xAB], size + 7) << size;
    EXPECT_EQ(counts[0xAA] + counts[0xAC], 0u) << size;
  }
}

// Every stride: short for small files, the longest for large ones.
TEST(WholeFile, RangeCountsFromSnapshotsMatchDirectCounts) {
  std::mt19937 rng(7);
  // The last size, 6 MiB, is above kChunkCountsLimit, so its ranges are checked where no chunk
  // counts are kept.
  for (size_t size : {size_t{3000}, size_t{37 * 1024 + 5}, size_t{170000},
                      5 * kSnapshotStride + 777, size_t{6u << 20}}) {
    std::string data(size, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng() % 7);
    WholeFileStats stats = ScanWholeFile(Bytes(data));
    const uint64_t s = stats.snapshot_stride;
    EXPECT_EQ(s, SnapshotStrideFor(size));
    // The ranges start on and off stride boundaries. The last two run past the end of the file and
    // start beyond it: CountRange must clip the first and return zeros for the second.
    const std::pair<uint64_t, uint64_t> ranges[] = {{0, size},
                                                    {1, 3 * s},
                                                    {s, 2 * s},
                                                    {12345 % size, 4 * s + 99},
                                                    {size / 3, size / 2},
                                                    {size - 10, 1000},
                                                    {size + 5, 10}};
    for (auto [offset, length] : ranges) {
      ByteCounts direct{};
      // Guards subspan, whose offset may not exceed the size; for a start beyond the end, the
      // expected counts stay zero.
      if (offset < size) {
        CountBytes(Bytes(data).subspan(offset, std::min<uint64_t>(length, size - offset)), direct);
      }
      EXPECT_EQ(CountRange(Bytes(data), &stats, offset, length), direct) << size << " " << offset;
    }
  }
  EXPECT_EQ(SnapshotStrideFor(100), kMinSnapshotStride);
  // A stride of 4096 cuts 170000 bytes into about 42 pieces; 2048 would make about 83, more than
  // the 64 allowed.
  EXPECT_EQ(SnapshotStrideFor(170000), 4096u);
  EXPECT_EQ(SnapshotStrideFor(1ull << 30), kSnapshotStride);
}

TEST(Entropy, KnownValues) {
  EXPECT_EQ(CalcEntropy(Bytes(std::string(100, 'a'))), 0.0);
  EXPECT_DOUBLE_EQ(CalcEntropy(Bytes("abab")), 1.0);
  std::string all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<char>(v));
  EXPECT_DOUBLE_EQ(CalcEntropy(Bytes(all)), 8.0);
  EXPECT_EQ(CLogCTable()[0], 0.0);
  EXPECT_DOUBLE_EQ(CLogCTable()[2048], 2048.0 * 11.0);
}

TEST(Entropy, Log2IsExactOnPowersOfTwoAndCloseElsewhere) {
  // From the smallest subnormal, 2^-1074, through the smallest normal number, 2^-1022, to the
  // largest power of two a double can hold.
  for (int e : {-1074, -1022, -60, -1, 0, 1, 11, 52, 63, 1023}) {
    EXPECT_EQ(Log2(std::ldexp(1.0, e)), static_cast<double>(e)) << e;
  }
  EXPECT_TRUE(std::isnan(Log2(-1.0)));
  EXPECT_TRUE(std::isnan(Log2(std::nan(""))));
  EXPECT_EQ(Log2(0.0), -INFINITY);
  EXPECT_EQ(Log2(INFINITY), INFINITY);
  // Counts, file sizes and probabilities, on both sides of the split at
  // sqrt(2), against the C library's long double logarithm.
  std::mt19937_64 random(7);
  std::vector<double> values = {3,
                                5,
                                7,
                                1447,
                                1449,
                                2049,
                                65535,
                                1e9 + 7,
                                0.3,
                                0.70710678118654746,
                                0.70710678118654757,
                                1.0 / 3,
                                1e-300,
                                1.7e308};
  // The growing shift spreads the values over magnitudes from 64 bits down to about 5, and adding
  // 1 keeps zero out.
  for (int i = 0; i < 2000; ++i) values.push_back(static_cast<double>(random() >> (i % 60)) + 1);
  for (double x : values) {
    const double want = static_cast<double>(std::log2(static_cast<long double>(x)));
    // The gap from the expected value to the next double above it, so the tolerance grows and
    // shrinks with the result.
    const double ulp = std::nextafter(std::fabs(want), INFINITY) - std::fabs(want);
    EXPECT_LE(std::fabs(Log2(x) - want), 2 * ulp) << x;
  }
}

// The very bits, the same on every build: the feature records of the Linux
// and Windows builds are compared byte for byte.
TEST(Entropy, Log2GivesTheSameBitsEverywhere) {
  const std::pair<double, uint64_t> cases[] = {{3.0, 4609816855700290921u},
                                               {1449.0, 4622101066501739536u},
                                               {123456789.0, 4628259104877951484u},
                                               {0.1, 13838034772719936369u},
                                               {0.9, 13818016545745297549u}};
  for (const auto& [x, bits] : cases) {
    EXPECT_EQ(std::bit_cast<uint64_t>(Log2(x)), bits) << x;
  }
  std::string text = "MZ\x90 strings and more strings, 0123456789";
  EXPECT_EQ(std::bit_cast<uint64_t>(CalcEntropy(Bytes(text))), 4616689453108247041u);
}

TEST(Entropy, SafeFloatRule) {
  EXPECT_EQ(SafeFloat(std::nan("")), 0.0);
  EXPECT_EQ(SafeFloat(INFINITY), 0.0);
  EXPECT_EQ(SafeFloat(-INFINITY), 0.0);
  EXPECT_EQ(SafeFloat(-2.5), -2.5);
  // UINT64_MAX has no exact double and rounds up to 2^64; large finite values must pass unchanged.
  EXPECT_EQ(SafeFloat(static_cast<double>(UINT64_MAX)), 18446744073709551616.0);
}

TEST(Crc32, SectionNameBucketsAndHashExamples) {
  EXPECT_EQ(Crc32(".text"), 2719751843u);
  // Each name's bucket is its CRC modulo 50, for example 2719751843 % 50 = 43 for ".text". A
  // change in the hash would move names to other buckets.
  const std::pair<const char*, uint32_t> buckets[] = {{".text", 43}, {".rdata", 37}, {".data", 33},
                                                      {".rsrc", 42}, {".reloc", 13}, {"", 0}};
  for (auto [name, bucket] : buckets) EXPECT_EQ(Crc32(name) % 50, bucket) << name;
  EXPECT_EQ(Crc32("kernel32.dll"), 1793498882u);
  EXPECT_EQ(Crc32("kernel32.dll") % 512, 258u);
  EXPECT_EQ(Crc32("ntdll.dll") % 512, 64u);
  EXPECT_EQ(Crc32("GetProcAddress"), 3380355071u);
  EXPECT_EQ(Crc32("GetProcAddress") % 4096, 4095u);
  EXPECT_EQ(Crc32("CreateFileW") % 4096, 2345u);
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);  // the standard check value
}

}  // namespace
}  // namespace zuvo::engine
