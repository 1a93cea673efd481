#include "engine/features/block_sha256.h"

#include <cstring>

#if defined(__SHA__)
#include <cpuid.h>

#include "engine/features/sha256_rounds.h"
#include "platform/crypto.h"
#endif

namespace zuvo::engine {

#if defined(__SHA__)
namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void NothingBetween(const uint8_t*, int) {}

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
  BlocksWith(p, 1, NothingBetween);
}

std::string BlockSha256::FinishHex(const uint8_t* tail, size_t n) {
  const uint64_t bits = (blocks_ * kBlockSize + n) * 8;
  uint8_t last[2 * kBlockSize] = {};
  std::memcpy(last, tail, n);
  last[n] = 0x80;
  const size_t length = n + 1 + 8 <= kBlockSize ? kBlockSize : 2 * kBlockSize;
  for (int i = 0; i < 8; ++i) last[length - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  BlocksWith(last, length / kBlockSize, NothingBetween);

  // A B C D E F G H, each big-endian.
  const uint32_t h[8] = {abef_[3], abef_[2], cdgh_[3], cdgh_[2],
                         abef_[1], abef_[0], cdgh_[1], cdgh_[0]};
  uint8_t digest[32];
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
  }
  return platform::HexLower(digest, sizeof digest);
}

#else  // built without the SHA instructions (not x86)

bool BlockSha256::Supported() {
  return false;
}
BlockSha256::BlockSha256() = default;
void BlockSha256::Block(const uint8_t*) {}
std::string BlockSha256::FinishHex(const uint8_t*, size_t) {
  return {};
}

#endif

}  // namespace zuvo::engine
