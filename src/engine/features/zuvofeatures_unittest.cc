// zuvofeatures as the training scripts run it: a real child process.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "core/paths.h"
#include "platform/command.h"
#include "platform/environment.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

std::string Bin() {
#if defined(_WIN32)
  return JoinPath(ParentPath(platform::ExecutablePath()), "zuvofeatures.exe");
#else
  return JoinPath(ParentPath(platform::ExecutablePath()), "zuvofeatures");
#endif
}

// What cannot be read is an error, told at once: a FIFO is never waited on
// and a device is never read.
TEST(ZuvofeaturesTest, FilesThatCannotBeReadAreErrors) {
  testing::TempDir dir;
  std::vector<std::string> unreadable = {dir.path(), dir.Child("missing.exe")};
#if !defined(_WIN32)
  std::string fifo = dir.Child("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  unreadable.push_back(fifo);
  unreadable.push_back("/dev/zero");
#endif
  for (const std::string& path : unreadable) {
    platform::CommandResult run = platform::RunCommand({Bin(), path});
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exit_code, 1) << path << ": " << run.output;
    EXPECT_NE(run.output.find("\"error\""), std::string::npos) << path << ": " << run.output;
  }
  // A readable file that is no image gives no record, and no error.
  platform::CommandResult text = platform::RunCommand({Bin(), dir.WriteFile("a.txt", "text")});
  EXPECT_EQ(text.exit_code, 0) << text.output;
  EXPECT_NE(text.output.find("\"features\":null"), std::string::npos) << text.output;
}

}  // namespace
}  // namespace zuvo
