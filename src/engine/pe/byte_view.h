// Bounds-checked little-endian reads from a byte range.
#ifndef ZUVO_ENGINE_PE_BYTE_VIEW_H_
#define ZUVO_ENGINE_PE_BYTE_VIEW_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace zuvo::engine::pe {

using Bytes = std::span<const uint8_t>;

// True when [offset, offset + length) lies inside a range of `size` bytes,
// without overflow whatever the operands.
inline bool InRange(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Reads a little-endian value; nullopt when it does not fit.
template <typename T>
std::optional<T> Read(Bytes bytes, uint64_t offset) {
  if (!InRange(offset, sizeof(T), bytes.size())) return std::nullopt;
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
  }
  return value;
}

// Reads a little-endian value; 0 for any byte that lies outside.
template <typename T>
T ReadOrZero(Bytes bytes, uint64_t offset) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    if (offset + i < bytes.size()) {
      value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
    }
  }
  return value;
}

// The bytes of [offset, offset + length), cut at the end of the range.
inline Bytes Slice(Bytes bytes, uint64_t offset, uint64_t length) {
  if (offset >= bytes.size()) return {};
  uint64_t available = bytes.size() - offset;
  return bytes.subspan(static_cast<size_t>(offset),
                       static_cast<size_t>(length < available ? length : available));
}

// The bytes up to the first NUL (or to the end of `bytes`).
inline std::string_view CString(Bytes bytes) {
  const void* nul = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size());
  size_t length =
      nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes.data()) : bytes.size();
  return {reinterpret_cast<const char*>(bytes.data()), length};
}

}  // namespace zuvo::engine::pe

#endif  // ZUVO_ENGINE_PE_BYTE_VIEW_H_
