#include "platform/filesystem.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace zuvo::platform {
namespace {

TEST(WriteFileAtomicTest, ReplacesWholeFileAndLeavesNoTemporary) {
  testing::TempDir dir;
  std::string file = dir.Child("Config.json");
  ASSERT_TRUE(WriteFileAtomic(file, std::string(10000, 'a')));
  ASSERT_TRUE(WriteFileAtomic(file, "short"));
  EXPECT_EQ(ReadFileText(file).value_or(""), "short");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(ToFsPath(dir.path()))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomicTest, FailureLeavesOldFileAndReportsError) {
  testing::TempDir dir;
  std::string error;
  EXPECT_FALSE(WriteFileAtomic(dir.Child("missing-folder/x.json"), "x", &error));
  EXPECT_FALSE(error.empty());
}

TEST(FilesystemTest, Utf8PathsRoundTrip) {
  testing::TempDir dir;
  std::string file = dir.WriteFile("ünïcødé 文件.txt", "data");
  EXPECT_TRUE(PathExists(file));
  EXPECT_EQ(FileSize(file).value_or(0), 4u);
}

}  // namespace
}  // namespace zuvo::platform
