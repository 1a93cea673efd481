/*
 * Checks quoting against fixed strings, and runs real programs to check captured output, exit
 * codes, a failed start and the time limit. Shell commands are chosen by platform, cmd on Windows
 * and sh elsewhere.
 */
#include "platform/command.h"

#include <gtest/gtest.h>

#include "tests/support/spawned_process.h"

namespace zuvo::platform {
namespace {

TEST(QuoteWindowsArgumentTest, RoundTripsTheParserRules) {
  EXPECT_EQ(QuoteWindowsArgument("plain"), "plain");
  EXPECT_EQ(QuoteWindowsArgument(""), "\"\"");
  EXPECT_EQ(QuoteWindowsArgument("a b"), "\"a b\"");
  // Only the last backslash is doubled, because the closing quote follows it; the one after the
  // colon stays single.
  EXPECT_EQ(QuoteWindowsArgument("C:\\a b\\"), "\"C:\\a b\\\\\"");
  EXPECT_EQ(QuoteWindowsArgument("say \"hi\""), "\"say \\\"hi\\\"\"");
}

TEST(RunCommandTest, CapturesOutputAndExitCode) {
#if defined(_WIN32)
  CommandResult r = RunCommand({"cmd", "/c", "echo hello & exit 3"});
#else
  CommandResult r = RunCommand({"sh", "-c", "echo hello; exit 3"});
#endif
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.output.find("hello"), std::string::npos);
}

TEST(RunCommandTest, ArgumentsAreNotInterpretedByAShell) {
#if !defined(_WIN32)
  // A shell would expand the variable and split at the semicolon. The text coming back whole shows
  // that it was passed as one argument.
  CommandResult r = RunCommand({"echo", "$HOME; rm -rf /nonexistent"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.output, "$HOME; rm -rf /nonexistent\n");
#endif
  CommandResult missing = RunCommand({"zuvo-no-such-program"});
  EXPECT_FALSE(missing.started);
}

TEST(RunCommandTest, ACommandPastItsTimeLimitIsEnded) {
  auto start = std::chrono::steady_clock::now();
  // The helper idles for up to a minute in this mode.
  CommandResult r = RunCommandWithin({zuvo::testing::TestChildProgram(), "sleep"},
                                     std::chrono::milliseconds(500));
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_TRUE(r.timed_out);
  // Well above the 500 ms limit, to allow for a slow machine, yet below the minute the helper may
  // idle, so a helper that ran its full time would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // One that ends in time is not cut.
#if defined(_WIN32)
  CommandResult quick = RunCommandWithin({"cmd", "/c", "echo done"}, std::chrono::seconds(30));
#else
  CommandResult quick = RunCommandWithin({"sh", "-c", "echo done"}, std::chrono::seconds(30));
#endif
  EXPECT_FALSE(quick.timed_out);
  EXPECT_EQ(quick.exit_code, 0);
  EXPECT_NE(quick.output.find("done"), std::string::npos);
}

}  // namespace
}  // namespace zuvo::platform
