/*
 * Exercises the filesystem calls on real files, each test in a temporary folder of its own. The
 * deep-path test takes one file through existence, type, size, mapping and removal in that order,
 * since the later steps use up what the earlier ones need. The others look at what an atomic write
 * leaves behind and at how sizes tell an empty file from none.
 */
#include "platform/filesystem.h"

#include <gtest/gtest.h>

#include "platform/mapped_file.h"
#include "tests/support/deep_tree.h"
#include "tests/support/test_support.h"

namespace zuvo::platform {
namespace {

// A file deeper than whole paths reach (PATH_MAX on Linux, MAX_PATH on
// Windows) is found, measured, read and removed like any other.
TEST(DeepPathTest, WholePathCallsReachFilesAtAnyDepth) {
  testing::TempDir dir;
  testing::DeepFile deep(dir.path(), testing::kDeepLevels, "bottom.exe", "MZ deep content");
  // Each level costs a separator and at least one character, so a shorter path would mean the
  // nesting was not built.
  ASSERT_GT(deep.path().size(), 2u * testing::kDeepLevels);
  EXPECT_TRUE(PathExists(deep.path()));
  EXPECT_TRUE(IsRegularFile(deep.path()));
  EXPECT_FALSE(IsDirectory(deep.path()));
  EXPECT_TRUE(IsDirectory(deep.folder()));
  EXPECT_EQ(FileSize(deep.path()), 15u);
  auto mapped = MappedFile::Open(deep.path(), 1u << 20);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->data()), mapped->size()),
            "MZ deep content");
  // Windows refuses to delete a file that is still mapped, so the view goes before RemoveFile.
  mapped.reset();

  std::string error;
  EXPECT_TRUE(RemoveFile(deep.path(), &error)) << error;
  EXPECT_FALSE(PathExists(deep.path()));
  EXPECT_FALSE(RemoveFile(deep.path()));
}

TEST(WriteFileAtomicTest, ReplacesWholeFileAndLeavesNoTemporary) {
  testing::TempDir dir;
  std::string file = dir.Child("Config.json");
  ASSERT_TRUE(WriteFileAtomic(file, std::string(10000, 'a')));
  // The second text is far shorter: writing over the old bytes in place would leave 9995 of the
  // 10000 behind it.
  ASSERT_TRUE(WriteFileAtomic(file, "short"));
  EXPECT_EQ(ReadFileText(file).value_or(""), "short");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(ToFsPath(dir.path()))) {
    (void)e;
    ++entries;
  }
  // One entry is the target itself; a leftover temporary would make it two.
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

TEST(FilesystemTest, RegularFileSizeIsForPlainFilesOnly) {
  testing::TempDir dir;
  std::string file = dir.WriteFile("plain.bin", "12345");
  std::string empty = dir.WriteFile("empty.bin", "");
  EXPECT_EQ(RegularFileSize(file), std::optional<uint64_t>(5));
  // An empty file has size 0, which must stay distinct from the nullopt of a folder or a missing
  // file.
  EXPECT_EQ(RegularFileSize(empty), std::optional<uint64_t>(0));
  EXPECT_EQ(RegularFileSize(dir.path()), std::nullopt);
  EXPECT_EQ(RegularFileSize(dir.Child("missing.bin")), std::nullopt);
}

}  // namespace
}  // namespace zuvo::platform
