// SHA-256 fed 64 bytes at a time by another pass over the same bytes.
//
// The x86 SHA instructions work through a long chain of dependent rounds and
// leave most of the core idle meanwhile. Called between the steps of the
// whole-file pass, the hash runs in the shadow of the byte counting and costs
// little more than the counting alone: one walk over the bytes for both.
#ifndef ZUVO_ENGINE_FEATURES_BLOCK_SHA256_H_
#define ZUVO_ENGINE_FEATURES_BLOCK_SHA256_H_

#include <cstddef>
#include <cstdint>
#include <string>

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

 private:
  alignas(16) uint32_t abef_[4];  // the state in the order the instructions take it
  alignas(16) uint32_t cdgh_[4];
  uint64_t blocks_ = 0;
};

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_FEATURES_BLOCK_SHA256_H_
