/*
 * Checks the way from argument list to forwarded command with one table of cases, then the
 * matching of "-headless" and the way from payload back to path with cases of their own.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(CommandLineTest, WordsAnywhereAndWhatALaterInstanceSends) {
  struct Case {
    std::vector<std::string> args;
    bool hide;
    std::optional<InstanceCommand> sent;  // nothing: sends nothing
    std::string payload;
  } cases[] = {
      {{}, false, kCommandShow, ""},
      {{"-hide"}, true, kCommandShow, ""},
      {{"x", "-h"}, true, kCommandShow, ""},
      {{"-scan", "C:\\a b\\c.exe"}, false, kCommandScan, std::string("C:\\a b\\c.exe") + '\0'},
      {{"-hide", "-scan", "-quit"}, true, kCommandQuit, ""},  // -quit wins, also as a path
      {{"-scan"}, false, std::nullopt, ""},                   // no path: nothing sent
      {{"-scan", "-hide"}, true, kCommandScan, std::string("-hide") + '\0'},
  };
  for (const Case& c : cases) {
    CommandLine line = CommandLine::Parse(c.args);
    EXPECT_EQ(line.hide, c.hide) << ::testing::PrintToString(c.args);
    auto forward = CommandToForward(line);
    // This must stop the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(forward.has_value(), c.sent.has_value()) << ::testing::PrintToString(c.args);
    if (!forward) continue;
    EXPECT_EQ(forward->command, *c.sent);
    EXPECT_EQ(forward->payload, c.payload);
    EXPECT_EQ(forward->bring_to_front, *c.sent != kCommandQuit);
  }
}

TEST(CommandLineTest, HeadlessIsAWholeWordAndALaterInstanceJustShows) {
  EXPECT_TRUE(CommandLine::Parse({"-hide", "-headless"}).headless);
  EXPECT_FALSE(CommandLine::Parse({"-headless=1", "headless", "-h"}).headless);
  auto forward = CommandToForward(CommandLine::Parse({"-headless"}));
  ASSERT_TRUE(forward);
  EXPECT_EQ(forward->command, kCommandShow);
}

TEST(CommandLineTest, ScanPayloadLosesItsNulsAndMustBeUtf8) {
  // The explicit length keeps the NULs, which a plain literal would lose: 8 bytes of path and 2
  // NULs make 10.
  EXPECT_EQ(ScanPathFromPayload(std::string("C:\\x.exe\0\0", 10)), "C:\\x.exe");
  // The "ü" takes two bytes in UTF-8, so the count is 1 + 3 + 2 + 4 + 1 = 11.
  EXPECT_EQ(ScanPathFromPayload(std::string("\0C:\\ü.exe\0", 11)), "C:\\ü.exe");
  // The byte 0xFF occurs nowhere in valid UTF-8.
  EXPECT_EQ(ScanPathFromPayload("C:\\\xff.exe"), std::nullopt);
}

}  // namespace
}  // namespace zuvo
