/*
 * Holds the driver records to their byte layout and the text conversions to their handling of bad
 * input. Records are built, inspected at literal offsets, and then parsed back, so a mistake made
 * alike in building and parsing would still show. The limits of the path field are tried from both
 * sides: a path that just fits, one that is too long, and a cut that falls inside a surrogate
 * pair.
 */
#include "protect/driver_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvo::protect {
namespace {

// Reads the bytes without the helpers under test. The top byte is made unsigned before the shift,
// as a value of 0x80 or more would otherwise reach the sign bit of an int.
uint32_t U32At(const uint8_t* bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

uint16_t UnitAt(const uint8_t* bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

TEST(DriverMessagesTest, RecordSizesAreThoseOfTheDriver) {
  EXPECT_EQ(kFullMessageSize, 2072u);
  EXPECT_EQ(kUserMessageSize, 2052u);
  // The arrays go to the driver as raw bytes, so the types themselves must have these sizes, not
  // just the constants.
  EXPECT_EQ(sizeof(FullMessage), 2072u);
  EXPECT_EQ(sizeof(UserMessage), 2052u);
}

TEST(DriverMessagesTest, DrivePartBecomesAsterisk) {
  const struct {
    const char* path;
    const char* sent;
  } cases[] = {
      {"C:\\Tools\\a.exe", "*\\Tools\\a.exe"},
      {"d:/games/b.exe", "*/games/b.exe"},
      {"\\\\server\\share\\dir\\c.exe", "*\\dir\\c.exe"},
      {"\\\\server\\share", "*"},
      {"\\\\?\\C:\\x.exe", "\\\\?\\C:\\x.exe"},  // a device path keeps its form
      {"/usr/bin/tool", "/usr/bin/tool"},
      {"relative\\x.exe", "relative\\x.exe"},
      {"1:\\x", "1:\\x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DriverPath(c.path), c.sent) << c.path;
}

TEST(DriverMessagesTest, UserMessageLaysCommandThenUtf16PathWithTerminator) {
  // "é" is one unit, "😀" a surrogate pair.
  std::optional<UserMessage> m = BuildUserMessage(DriverCommand::kRemove, "*\\é\\😀");
  ASSERT_TRUE(m);
  const uint8_t* b = m->data();
  EXPECT_EQ(U32At(b, 0), 2u);
  const uint16_t want[] = {'*', '\\', 0xE9, '\\', 0xD83D, 0xDE00};
  // The path starts right after the four-byte command, so unit i sits at 4 + 2 * i.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(UnitAt(b, 4 + 2 * i), want[i]) << i;
  // Six units take 12 bytes; from offset 16 to the end every byte must be zero.
  for (size_t at = 4 + 12; at < kUserMessageSize; ++at) ASSERT_EQ(b[at], 0) << at;

  auto parsed = ParseUserMessage(*m);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->command, DriverCommand::kRemove);
  EXPECT_EQ(parsed->path, "*\\é\\😀");
  EXPECT_EQ(U32At(BuildUserMessage(DriverCommand::kAdd, "x")->data(), 0), 1u);
}

TEST(DriverMessagesTest, UserMessageTakesAFullFieldButNeverCutsAPath) {
  std::string full(kPathUnits, 'a');
  std::optional<UserMessage> m = BuildUserMessage(DriverCommand::kAdd, full);
  ASSERT_TRUE(m);  // exactly 1024 units: no room, and no need, for a terminator
  // The last unit of the field, at offset 2050, holds text.
  EXPECT_EQ(UnitAt(m->data(), kUserMessageSize - 2), 'a');
  EXPECT_EQ(ParseUserMessage(*m)->path, full);

  // One unit too many is refused outright rather than shortened.
  EXPECT_FALSE(BuildUserMessage(DriverCommand::kAdd, std::string(kPathUnits + 1, 'a')));
  EXPECT_FALSE(BuildUserMessage(DriverCommand::kAdd, std::string(1103, 'b').replace(0, 3, "C:\\")));
  // 1023 characters outside the basic plane take 2046 units.
  std::string wide;
  // 513 of these take 1026 units, two more than the field holds, though the character count is far
  // below 1024.
  for (int i = 0; i < 513; ++i) wide += "😀";
  EXPECT_FALSE(BuildUserMessage(DriverCommand::kAdd, wide));
}

TEST(DriverMessagesTest, ParseUserMessageRefusesUnknownCommandsAndSizes) {
  UserMessage m = *BuildUserMessage(DriverCommand::kAdd, "x");
  // The low byte of the command, so the record now carries command 3.
  m[0] = 3;
  EXPECT_FALSE(ParseUserMessage(m));
  m[0] = 1;
  EXPECT_FALSE(ParseUserMessage(std::span<const uint8_t>(m.data(), m.size() - 1)));
}

TEST(DriverMessagesTest, FullMessageFieldsSitAfterThePortHeader) {
  FullMessage m = BuildFullMessage(3001, 0x01020304, "/dev/sda", 0x1122334455667788ull);
  const uint8_t* b = m.data();
  EXPECT_EQ(U32At(b, 0), 0u);  // ReplyLength: no reply
  for (size_t at = 4; at < 8; ++at) EXPECT_EQ(b[at], 0) << at;
  // The id is stored low half first, and like the other numbers low byte first within it.
  EXPECT_EQ(U32At(b, 8), 0x55667788u);
  EXPECT_EQ(U32At(b, 12), 0x11223344u);
  EXPECT_EQ(U32At(b, 16), 3001u);
  EXPECT_EQ(b[20], 0x04);
  EXPECT_EQ(U32At(b, 20), 0x01020304u);
  EXPECT_EQ(UnitAt(b, 24), '/');
  // The path has eight characters: index 7 is its last letter and index 8 the terminating zero.
  EXPECT_EQ(UnitAt(b, 24 + 2 * 7), 'a');
  EXPECT_EQ(UnitAt(b, 24 + 2 * 8), 0);

  auto r = ParseFullMessage(m);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 3001u);
  EXPECT_EQ(r->pid, 0x01020304u);
  EXPECT_EQ(r->path, "/dev/sda");
  EXPECT_FALSE(ParseFullMessage(std::span<const uint8_t>(b, kFullMessageSize - 1)));
}

TEST(DriverMessagesTest, FullMessagePathEndsAtFirstZeroUnit) {
  FullMessage m = BuildFullMessage(2001, 7, "abc");
  // Units 0 to 2 hold the text and unit 3 is zero, so the stray letter at unit 5 lies beyond the
  // end.
  m[24 + 2 * 5] = 'z';  // garbage after the terminator is not part of the path
  EXPECT_EQ(ParseFullMessage(m)->path, "abc");
}

TEST(DriverMessagesTest, LongReportPathIsCutToTheField) {
  FullMessage m = BuildFullMessage(2001, 7, std::string(1101, 'p').replace(0, 1, "/"));
  // The cut path fills the field to its last unit, so parsing has to stop at the field's end
  // without a terminator.
  EXPECT_EQ(UnitAt(m.data(), kFullMessageSize - 2), 'p');
  EXPECT_EQ(ParseFullMessage(m)->path, std::string(kPathUnits, 'p').replace(0, 1, "/"));
  // A cut never leaves half a surrogate pair.
  std::string wide(kPathUnits - 1, 'q');
  // 1023 letters and a pair make 1025 units. The cut at 1024 would keep only the pair's first
  // half, so that unit is zeroed and 1023 letters come back.
  wide += "😀";
  EXPECT_EQ(ParseFullMessage(BuildFullMessage(2001, 7, wide))->path,
            std::string(kPathUnits - 1, 'q'));
}

TEST(DriverMessagesTest, InvalidTextBecomesReplacementCharacters) {
  // The literal is split because a "b" right after \xFF would be read as another hex digit.
  EXPECT_EQ(ToUtf16("a\xFF"
                    "b"),
            (std::u16string{u'a', 0xFFFD, u'b'}));
  // Decodes to 0, below the two-byte minimum of 0x80, so each byte is replaced on its own.
  EXPECT_EQ(ToUtf16("\xC0\x80"), (std::u16string{0xFFFD, 0xFFFD}));     // overlong zero
  EXPECT_EQ(ToUtf16("\xE2\x82"), (std::u16string{0xFFFD, 0xFFFD}));     // cut short
  EXPECT_EQ(FromUtf16(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");  // lone surrogate
}

}  // namespace
}  // namespace zuvo::protect
