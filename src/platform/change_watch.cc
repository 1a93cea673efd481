/*
 * Decodes packed change records into UTF-8 names and reads file times on the file clock.
 * ParseChangeRecords walks the buffer by each record's offset to the next and hands the name bytes
 * to NameText, which builds the text through AppendUtf8.
 */
#include "platform/change_watch.h"

#include <filesystem>
#include <system_error>

#include "platform/filesystem.h"

namespace zuvo::platform {
namespace {

constexpr size_t kHeaderBytes = 12;  // NextEntryOffset, Action, FileNameLength

uint32_t Read32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Joins surrogate pairs: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = U+1F600. When a high
// unit has no low one after it, only the high unit is replaced, and the next unit is read afresh.
std::string NameText(const uint8_t* p, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    char32_t u = p[2 * i] | p[2 * i + 1] << 8;
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      char32_t low = p[2 * i + 2] | p[2 * i + 3] << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), &out);
        ++i;
        continue;
      }
    }
    AppendUtf8(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u, &out);
  }
  return out;
}

}  // namespace

bool ParseChangeRecords(const uint8_t* data, size_t size, std::vector<ChangeRecord>* out) {
  size_t offset = 0;
  while (true) {
    // The size is tested first because size - kHeaderBytes is unsigned and would wrap for a
    // smaller buffer. Passing this check also keeps the subtraction in the length check below from
    // wrapping.
    if (size < kHeaderBytes || offset > size - kHeaderBytes) return false;
    const uint8_t* record = data + offset;
    uint32_t next = Read32(record);
    uint32_t length = Read32(record + 8);
    if (length > size - offset - kHeaderBytes) return false;
    // The length is in bytes, so an odd last byte is dropped: 7 bytes give 3 units.
    size_t units = std::min<size_t>(length / 2, kMaxChangeNameUnits);
    out->push_back({Read32(record + 4), NameText(record + kHeaderBytes, units)});
    if (next == 0) return true;
    // Never backwards or into the header. (Windows aligns records to four
    // bytes; Wine packs them, so alignment is not required: every field is
    // read byte by byte.)
    if (next < kHeaderBytes) return false;
    offset += next;
  }
}

// The clock's epoch depends on the library, so compare the result only with FileClockNanos, not
// with Unix time.
std::optional<int64_t> LastWriteNanos(std::string_view path) {
  std::error_code error;
  auto time = std::filesystem::last_write_time(ToFsPath(path), error);
  if (error) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

int64_t FileClockNanos() {
  auto now = std::filesystem::file_time_type::clock::now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
}

}  // namespace zuvo::platform
