/*
 * Writes bytes as lowercase hex, and uses that for random version 4 UUIDs beside a one-call
 * SHA-256 digest.
 */
#include "platform/crypto.h"

namespace zuvo::platform {

std::string HexLower(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  Sha256 sha;
  sha.Update(data.data(), data.size());
  return sha.FinishHex();
}

std::string RandomUuid4() {
  uint8_t b[16] = {};
  RandomBytes(b, sizeof b);
  // The UUID format fixes these bits: the high half of byte 6 is the version, 4, and byte 8 starts
  // with binary 10. From 0xFF they become 0x4F and 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  std::string hex = HexLower(b, sizeof b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

}  // namespace zuvo::platform
