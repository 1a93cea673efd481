// SHA-256 fed 64 bytes at a time by another pass over the same bytes.
//
// The x86 SHA instructions work through a long chain of dependent rounds and
// leave most of the core idle meanwhile. Given the whole-file pass's work
// for each block (BlocksWith), the hash runs alongside the byte counting
// and costs little more than the counting alone: one walk over the bytes for
// both.
#ifndef ZUVO_ENGINE_FEATURES_BLOCK_SHA256_H_
#define ZUVO_ENGINE_FEATURES_BLOCK_SHA256_H_

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__SHA__)
#include "engine/features/sha256_rounds.h"
#endif

namespace zuvo::engine {

class BlockSha256 {
 public:
  static constexpr size_t kBlockSize = 64;

  // Whether this processor has the SHA extensions; nothing else may be
  // called without them.
  static bool Supported();

  BlockSha256();
  BlockSha256(const BlockSha256&) = delete;
  BlockSha256& operator=(const BlockSha256&) = delete;

  // The next 64 bytes of the message.
  void Block(const uint8_t* p);
  // The last `n` (< 64) bytes of the message, then the digest as 64
  // lower-case hexadecimal digits. The object is spent.
  std::string FinishHex(const uint8_t* tail, size_t n);

#if defined(__SHA__)
  // The next `blocks` blocks of the message from `p`, calling
  // `work(block, i)` for i = 0..15 between the groups of each block's rounds
  // (see RoundsWith): the state stays in registers throughout, and the
  // processor runs the caller's work while the rounds wait on each other.
  template <typename Work>
  void BlocksWith(const uint8_t* p, size_t blocks, Work&& work) {
    sha256::State state{_mm_load_si128(reinterpret_cast<const __m128i*>(abef_)),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(cdgh_))};
    for (size_t b = 0; b < blocks; ++b) {
      const uint8_t* block = p + kBlockSize * b;
      sha256::RoundsWith(state, block, [&](int i) { work(block, i); });
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(abef_), state.abef);
    _mm_store_si128(reinterpret_cast<__m128i*>(cdgh_), state.cdgh);
    blocks_ += blocks;
  }
#endif

 private:
  alignas(16) uint32_t abef_[4];  // the state in the order the instructions take it
  alignas(16) uint32_t cdgh_[4];
  uint64_t blocks_ = 0;
};

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_FEATURES_BLOCK_SHA256_H_
