/*
 * Computes a CRC-32 one byte at a time through a table built at compile time, whose entries each
 * stand for eight single-bit steps.
 */
#include "engine/features/crc32.h"

#include <array>

namespace zuvo::engine {
namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : bytes) crc = kTable[(crc ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
  // Empty input gives 0, as the two inversions cancel.
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace zuvo::engine
