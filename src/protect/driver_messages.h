// The records exchanged with the filter driver through its communication
// port, byte for byte. Every record is built and read here and nowhere else,
// by the program and by the Linux filter service alike.
//
// Driver to program (kFullMessageSize bytes): the port's 16-byte message
// header (ReplyLength at 0, MessageId at 8), then MessageCode (u32 at 16),
// ProcessId (u32 at 20) and Path (1024 UTF-16 units at 24, zero-terminated
// when shorter). Program to driver (kUserMessageSize bytes): Command (u32 at
// 0: 1 add to the whitelist, 2 remove) and Path (1024 UTF-16 units at 4).
// Numbers are little-endian, as on every system the driver runs on.
#ifndef ZUVO_PROTECT_DRIVER_MESSAGES_H_
#define ZUVO_PROTECT_DRIVER_MESSAGES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zuvo::protect {

inline constexpr size_t kPathUnits = 1024;
inline constexpr size_t kMessageHeaderSize = 16;
inline constexpr size_t kFullMessageSize = kMessageHeaderSize + 8 + kPathUnits * 2;  // 2072
inline constexpr size_t kUserMessageSize = 4 + kPathUnits * 2;                       // 2052

enum class DriverCommand : uint32_t { kAdd = 1, kRemove = 2 };

using FullMessage = std::array<uint8_t, kFullMessageSize>;
using UserMessage = std::array<uint8_t, kUserMessageSize>;

struct DriverReport {
  uint32_t code = 0;
  uint32_t pid = 0;
  std::string path;  // UTF-8, up to the first zero unit
};

struct DriverCommandMessage {
  DriverCommand command = DriverCommand::kAdd;
  std::string path;
};

// The path as the driver matches it: a drive letter with its colon, or a
// UNC \\server\share part, becomes "*" (C:\Tools\a.exe -> *\Tools\a.exe).
// Other paths, POSIX ones included, come back unchanged.
std::string DriverPath(std::string_view path);

// UTF-16 units of a UTF-8 text; invalid bytes become U+FFFD.
std::u16string ToUtf16(std::string_view utf8);
std::string FromUtf16(std::u16string_view utf16);

// Nothing when the path, in UTF-16, is longer than the field's 1024 units:
// a cut path would name another file, so it is never sent.
std::optional<UserMessage> BuildUserMessage(DriverCommand command, std::string_view path);
// Nothing for a command other than 1 or 2 or a record of the wrong size.
std::optional<DriverCommandMessage> ParseUserMessage(std::span<const uint8_t> bytes);

// A path longer than the field is cut to its first 1024 units: a report only
// names its target for the log.
FullMessage BuildFullMessage(uint32_t code, uint32_t pid, std::string_view path,
                             uint64_t message_id = 0);
// Nothing for a record of the wrong size.
std::optional<DriverReport> ParseFullMessage(std::span<const uint8_t> bytes);

}  // namespace zuvo::protect

#endif  // ZUVO_PROTECT_DRIVER_MESSAGES_H_
