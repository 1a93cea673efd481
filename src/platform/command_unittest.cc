#include "platform/command.h"

#include <gtest/gtest.h>

namespace zuvo::platform {
namespace {

TEST(QuoteWindowsArgumentTest, RoundTripsTheParserRules) {
  EXPECT_EQ(QuoteWindowsArgument("plain"), "plain");
  EXPECT_EQ(QuoteWindowsArgument(""), "\"\"");
  EXPECT_EQ(QuoteWindowsArgument("a b"), "\"a b\"");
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
  CommandResult r = RunCommand({"echo", "$HOME; rm -rf /nonexistent"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.output, "$HOME; rm -rf /nonexistent\n");
#endif
  CommandResult missing = RunCommand({"zuvo-no-such-program"});
  EXPECT_FALSE(missing.started);
}

}  // namespace
}  // namespace zuvo::platform
