// The 64 rounds of SHA-256 over one block on the x86 SHA instructions, inline
// so that a caller can keep the state in registers from block to block and
// have its own work run between the rounds. Only for files built
// with those instructions enabled (-msha), and only to be run where
// BlockSha256::Supported() says the processor has them.
#ifndef ZUVO_ENGINE_FEATURES_SHA256_ROUNDS_H_
#define ZUVO_ENGINE_FEATURES_SHA256_ROUNDS_H_

#if !defined(__SHA__)
#error "sha256_rounds.h needs the SHA instructions enabled (-msha)"
#endif

#include <immintrin.h>

#include <cstdint>

namespace zuvo::engine::sha256 {

alignas(16) inline constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The state as the instructions take it: {F E B A} and {H G D C}, lowest
// lane first.
struct State {
  __m128i abef;
  __m128i cdgh;
};

// Sixteen groups of four rounds; from the fifth group on, each group's
// message words come from the four groups before it. `slice(i)` runs after
// group i: each group waits on the one before it, and work placed between
// them runs in that wait. Work placed only after the whole block finds most
// of it over and the processor's window full.
template <typename Slice>
__attribute__((always_inline)) inline void RoundsWith(State& state, const uint8_t* block,
                                                      Slice&& slice) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  const State in = state;
  __m128i w[4];
  for (int i = 0; i < 4; ++i) {
    w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)),
                            byte_swap);
  }
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    if (i >= 4) {
      const __m128i w1_w2 = _mm_alignr_epi8(w[(i - 1) & 3], w[(i - 2) & 3], 4);
      w[i & 3] = _mm_sha256msg2_epu32(
          _mm_add_epi32(_mm_sha256msg1_epu32(w[i & 3], w[(i - 3) & 3]), w1_w2), w[(i - 1) & 3]);
    }
    const __m128i m = _mm_add_epi32(
        w[i & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * i)));
    state.cdgh = _mm_sha256rnds2_epu32(state.cdgh, state.abef, m);
    state.abef = _mm_sha256rnds2_epu32(state.abef, state.cdgh, _mm_shuffle_epi32(m, 0x0E));
    slice(i);
  }
  state.abef = _mm_add_epi32(state.abef, in.abef);
  state.cdgh = _mm_add_epi32(state.cdgh, in.cdgh);
}

__attribute__((always_inline)) inline void Rounds(State& state, const uint8_t* block) {
  RoundsWith(state, block, [](int) {});
}

}  // namespace zuvo::engine::sha256

#endif  // ZUVO_ENGINE_FEATURES_SHA256_ROUNDS_H_
