// CRC-32 of ITU-T V.42 (as in PNG, zip and Ethernet): reflected polynomial
// 0xEDB88320, initial value and final XOR 0xFFFFFFFF.
#ifndef ZUVO_ENGINE_FEATURES_CRC32_H_
#define ZUVO_ENGINE_FEATURES_CRC32_H_

#include <cstdint>
#include <string_view>

namespace zuvo::engine {

uint32_t Crc32(std::string_view bytes);

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_FEATURES_CRC32_H_
