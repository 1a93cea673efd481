#include "engine/features/block_sha256.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ZUVO_BLOCK_SHA256_X86 1
#endif

namespace zuvo::engine {

#if defined(ZUVO_BLOCK_SHA256_X86)
namespace {

#define ZUVO_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

alignas(16) constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Sixteen groups of four rounds; from the fifth group on, each group's
// message words come from the four groups before it.
ZUVO_SHA_TARGET void Compress(uint32_t* abef_out, uint32_t* cdgh_out, const uint8_t* p) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i abef = _mm_load_si128(reinterpret_cast<const __m128i*>(abef_out));
  __m128i cdgh = _mm_load_si128(reinterpret_cast<const __m128i*>(cdgh_out));
  const __m128i abef_in = abef, cdgh_in = cdgh;
  __m128i w[4];
  for (int i = 0; i < 4; ++i) {
    w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                            byte_swap);
  }
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    if (i >= 4) {
      const __m128i w1_w2 = _mm_alignr_epi8(w[(i - 1) & 3], w[(i - 2) & 3], 4);
      w[i & 3] = _mm_sha256msg2_epu32(
          _mm_add_epi32(_mm_sha256msg1_epu32(w[i & 3], w[(i - 3) & 3]), w1_w2), w[(i - 1) & 3]);
    }
    __m128i m = _mm_add_epi32(
        w[i & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * i)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(m, 0x0E));
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(abef_out), _mm_add_epi32(abef, abef_in));
  _mm_store_si128(reinterpret_cast<__m128i*>(cdgh_out), _mm_add_epi32(cdgh, cdgh_in));
}

}  // namespace

bool BlockSha256::Supported() {
  static const bool supported = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool sse41 = (c & bit_SSE4_1) != 0, ssse3 = (c & bit_SSSE3) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return sse41 && ssse3 && (b & (1u << 29)) != 0;  // leaf 7, EBX bit 29: SHA
  }();
  return supported;
}

BlockSha256::BlockSha256() {
  // A B C D E F G H as the instructions want them: {F E B A} and {H G D C},
  // lowest lane first.
  abef_[0] = kInitial[5];
  abef_[1] = kInitial[4];
  abef_[2] = kInitial[1];
  abef_[3] = kInitial[0];
  cdgh_[0] = kInitial[7];
  cdgh_[1] = kInitial[6];
  cdgh_[2] = kInitial[3];
  cdgh_[3] = kInitial[2];
}

void BlockSha256::Block(const uint8_t* p) {
  Compress(abef_, cdgh_, p);
  ++blocks_;
}

std::string BlockSha256::FinishHex(const uint8_t* tail, size_t n) {
  const uint64_t bits = (blocks_ * kBlockSize + n) * 8;
  uint8_t last[2 * kBlockSize] = {};
  std::memcpy(last, tail, n);
  last[n] = 0x80;
  const size_t length = n + 1 + 8 <= kBlockSize ? kBlockSize : 2 * kBlockSize;
  for (int i = 0; i < 8; ++i) last[length - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t at = 0; at < length; at += kBlockSize) Compress(abef_, cdgh_, last + at);

  const uint32_t h[8] = {abef_[3], abef_[2], cdgh_[3], cdgh_[2],
                         abef_[1], abef_[0], cdgh_[1], cdgh_[0]};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(64, '0');
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) hex[8 * i + j] = kDigits[(h[i] >> (28 - 4 * j)) & 0xF];
  }
  return hex;
}

#else  // no SHA extensions on this architecture

bool BlockSha256::Supported() { return false; }
BlockSha256::BlockSha256() = default;
void BlockSha256::Block(const uint8_t*) {}
std::string BlockSha256::FinishHex(const uint8_t*, size_t) { return {}; }

#endif

}  // namespace zuvo::engine
