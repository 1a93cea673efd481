/*
 * Reads an icon file into top-down A, R, G, B pixels. The directory is checked first, then each
 * entry is checked and converted on its own, so an unsuitable entry is skipped while the others
 * are kept. Sizes and offsets come from the file and are compared with its length before they are
 * used.
 */
#include "platform/tray.h"

#include <optional>

#include "platform/filesystem.h"

namespace zuvo::platform {
namespace {

// The caller makes sure that four bytes exist at this position. The casts keep bytes from 0x80 up
// from turning negative, and the top byte is widened so that its shift stays unsigned.
uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// One directory entry's picture when it is an uncompressed 32-bit bitmap
// (a header, then bottom-up rows of B, G, R, A; the mask after them is not
// needed with an alpha channel).
std::optional<IconImage> ReadBitmapEntry(const std::string& file, size_t offset, size_t size) {
  // Subtracting after the offset check avoids the overflow that offset + size could have. The 40
  // bytes cover the header fields read below.
  if (size < 40 || offset > file.size() || file.size() - offset < size) return std::nullopt;
  uint32_t header = Le32(file, offset);
  int32_t width = static_cast<int32_t>(Le32(file, offset + 4));
  // A 32-pixel-high icon stores 64 here.
  int32_t height = static_cast<int32_t>(Le32(file, offset + 8)) / 2;  // colour + mask
  uint16_t bits = Le16(file, offset + 14);
  uint32_t compression = Le32(file, offset + 16);
  if (header < 40 || header > size || bits != 32 || (compression != 0 && compression != 3)) {
    return std::nullopt;
  }
  // The limit keeps one picture at 1024 * 1024 * 4 bytes, or 4 MiB, at most.
  if (width <= 0 || height <= 0 || width > 1024 || height > 1024) return std::nullopt;
  size_t row = static_cast<size_t>(width) * 4;
  if (size - header < row * height) return std::nullopt;
  IconImage image{width, height, std::vector<uint8_t>(row * height)};
  const char* pixels = file.data() + offset + header;
  for (int y = 0; y < height; ++y) {
    // For 32 rows, output row 0 comes from stored row 31.
    const char* src = pixels + (height - 1 - y) * row;
    uint8_t* dst = image.argb.data() + y * row;
    for (int x = 0; x < width; ++x, src += 4, dst += 4) {
      dst[0] = static_cast<uint8_t>(src[3]);
      dst[1] = static_cast<uint8_t>(src[2]);
      dst[2] = static_cast<uint8_t>(src[1]);
      dst[3] = static_cast<uint8_t>(src[0]);
    }
  }
  return image;
}

}  // namespace

std::vector<IconImage> ReadIconImages(const std::string& ico_file) {
  std::vector<IconImage> images;
  if (ico_file.empty()) return images;
  std::optional<std::string> file = ReadFileText(ico_file);
  // Reserved 0, type 1 (icon), then the count of 16-byte entries.
  if (!file || file->size() < 6 || Le16(*file, 0) != 0 || Le16(*file, 2) != 1) return images;
  size_t count = Le16(*file, 4);
  if (file->size() < 6 + count * 16) return images;
  for (size_t i = 0; i < count; ++i) {
    size_t entry = 6 + i * 16;
    size_t size = Le32(*file, entry + 8);
    size_t offset = Le32(*file, entry + 12);
    if (std::optional<IconImage> image = ReadBitmapEntry(*file, offset, size)) {
      images.push_back(std::move(*image));
    }
  }
  return images;
}

}  // namespace zuvo::platform
