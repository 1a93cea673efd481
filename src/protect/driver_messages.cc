/*
 * Turns paths and numbers into the driver's fixed-size records and back. Building converts the
 * UTF-8 path to UTF-16 and writes it into a zeroed array; parsing checks the exact size first,
 * then reads fixed offsets and converts the path back to UTF-8. The two builders treat a long path
 * differently: a command is refused, a report is cut. DriverPath is a separate step that the
 * builders do not apply, so a path is laid out as it was passed in.
 */
#include "protect/driver_messages.h"

#include <algorithm>

namespace zuvo::protect {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Written byte by byte, low byte first, so the layout does not depend on the host's byte order:
// 0x01020304 becomes 04 03 02 01.
void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// Writes up to kPathUnits units; the rest of the field stays zero.
void PutPath(uint8_t* at, const std::u16string& units) {
  // Both builders already bring the path within the field; the limit here keeps the write inside
  // the record whatever is passed.
  size_t count = std::min(units.size(), kPathUnits);
  for (size_t i = 0; i < count; ++i) {
    at[2 * i] = static_cast<uint8_t>(units[i]);
    at[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
}

// Ends at the first zero unit or after kPathUnits units, because a path that fills the field has
// no terminator.
std::string GetPath(const uint8_t* at) {
  std::u16string units;
  for (size_t i = 0; i < kPathUnits; ++i) {
    char16_t unit = static_cast<char16_t>(at[2 * i] | (at[2 * i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return FromUtf16(units);
}

// Expects a code point up to U+10FFFF that is no surrogate, which FromUtf16 ensures. U+00E9
// becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

std::string DriverPath(std::string_view path) {
  // Only an ASCII letter counts as a drive, so "1:\x" stays as it is. What follows the colon is
  // kept, separator or not.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return std::string("*").append(path.substr(2));
  }
  if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] != '?' &&
      path[2] != '.') {
    // \\server\share: the part up to the separator after the share name.
    size_t server_end = path.find_first_of("\\/", 2);
    // With no separator after the server, or none after the share below, nothing is left to keep
    // and the result is a bare "*".
    if (server_end == std::string_view::npos) return "*";
    size_t share_end = path.find_first_of("\\/", server_end + 1);
    if (share_end == std::string_view::npos) return "*";
    return std::string("*").append(path.substr(share_end));
  }
  return std::string(path);
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: no sequence yields more units than it has bytes, a four-byte one giving
  // two.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    // The lead byte's high bits tell how many continuation bytes follow; -1 marks a byte that
    // cannot start a sequence.
    int extra = byte < 0x80           ? 0
                : (byte >> 5) == 0x6  ? 1
                : (byte >> 4) == 0xE  ? 2
                : (byte >> 3) == 0x1E ? 3
                                      : -1;
    // Unless a whole sequence proves valid, one byte is consumed and replaced, and decoding
    // resumes at the next byte. A truncated E2 82 therefore gives two U+FFFD.
    char32_t c = kReplacement;
    size_t used = 1;
    if (extra == 0) {
      c = byte;
    } else if (extra > 0) {
      // Keeps the lead byte's payload: five bits for one continuation byte, four for two, three
      // for three.
      char32_t value = byte & (0x3F >> extra);
      bool ok = true;
      for (int k = 1; ok && k <= extra; ++k) {
        if (i + k >= utf8.size()) {
          ok = false;
          break;
        }
        auto next = static_cast<unsigned char>(utf8[i + k]);
        if ((next & 0xC0) != 0x80) ok = false;
        value = (value << 6) | (next & 0x3F);
      }
      // Overlong forms, surrogates and values past U+10FFFF are not text.
      static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
      if (ok && value >= kMin[extra] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
        c = value;
        used = extra + 1;
      }
    }
    i += used;
    // Past the basic plane a surrogate pair is needed. U+1F600 leaves 0xF600, whose upper ten bits
    // 0x3D give D83D and lower ten 0x200 give DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string FromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // Reverses the split in ToUtf16; the extra step of i skips the low half just used.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;  // a lone surrogate
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::optional<UserMessage> BuildUserMessage(DriverCommand command, std::string_view path) {
  std::u16string units = ToUtf16(path);
  // The limit counts UTF-16 units, not bytes. Exactly 1024 units pass and leave no room for a
  // terminator.
  if (units.size() > kPathUnits) return std::nullopt;
  // Zeroed at the start, so whatever follows a shorter path serves as its terminator.
  UserMessage message{};
  PutU32(message.data(), static_cast<uint32_t>(command));
  PutPath(message.data() + 4, units);
  return message;
}

std::optional<DriverCommandMessage> ParseUserMessage(std::span<const uint8_t> bytes) {
  if (bytes.size() != kUserMessageSize) return std::nullopt;
  uint32_t command = GetU32(bytes.data());
  // Checked before the cast, so callers never see a DriverCommand outside the enum's two values.
  if (command != 1 && command != 2) return std::nullopt;
  return DriverCommandMessage{static_cast<DriverCommand>(command), GetPath(bytes.data() + 4)};
}

FullMessage BuildFullMessage(uint32_t code, uint32_t pid, std::string_view path,
                             uint64_t message_id) {
  FullMessage message{};
  // ReplyLength stays 0: no reply is ever expected.
  for (int i = 0; i < 8; ++i) message[8 + i] = static_cast<uint8_t>(message_id >> (8 * i));
  PutU32(message.data() + kMessageHeaderSize, code);
  PutU32(message.data() + kMessageHeaderSize + 4, pid);
  std::u16string units = ToUtf16(path);
  // Never split a surrogate pair at the cut.
  if (units.size() > kPathUnits) {
    units.resize(kPathUnits);
    // ToUtf16 never produces a lone surrogate, so a high one at the end has lost its partner to
    // the cut. Zeroing it ends the path one unit earlier, at 1023.
    if (units.back() >= 0xD800 && units.back() <= 0xDBFF) units.back() = 0;
  }
  PutPath(message.data() + kMessageHeaderSize + 8, units);
  return message;
}

std::optional<DriverReport> ParseFullMessage(std::span<const uint8_t> bytes) {
  if (bytes.size() != kFullMessageSize) return std::nullopt;
  // The port header is skipped; its MessageId is not passed on in the report.
  const uint8_t* body = bytes.data() + kMessageHeaderSize;
  return DriverReport{GetU32(body), GetU32(body + 4), GetPath(body + 8)};
}

}  // namespace zuvo::protect
