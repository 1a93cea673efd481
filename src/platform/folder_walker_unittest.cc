#include "platform/folder_walker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file_contents.h"
#include "platform/filesystem.h"
#include "tests/support/link_tree.h"
#include "tests/support/native_path.h"
#include "tests/support/test_support.h"

namespace zuvo::platform {
namespace {

using ::testing::ElementsAreArray;
using zuvo::testing::Native;

std::vector<std::string> Walk(const std::string& root) {
  FolderWalker walker(root);
  std::vector<std::string> files;
  for (std::string file; walker.Next(&file);) files.push_back(file);
  return files;
}

TEST(FolderWalkerTest, FollowsNoLinkAndLeavesNoFileSystem) {
  zuvo::testing::TempDir dir;
  zuvo::testing::LinkTree tree(dir);
  for (const std::string& what : tree.missing()) std::printf("not made here: %s\n", what.c_str());

  // Top-down: a folder's own files before those of its subfolders; of the
  // links and mounts nothing at all.
  EXPECT_THAT(Walk(tree.root()), ElementsAreArray(tree.expected()));

  // A root named directly is walked even when it is a link, and the links
  // below it are again not followed.
  std::string loop = NativePathRules::Join(tree.root(), Native("sub/loop"));
  if (IsReparsePoint(loop)) {
    std::vector<std::string> through_link;
    for (const std::string& file : tree.expected()) {
      through_link.push_back(NativePathRules::Join(loop, file.substr(tree.root().size() + 1)));
    }
    EXPECT_THAT(Walk(loop), ElementsAreArray(through_link));
  }

  // A file or nothing is no folder to walk.
  EXPECT_THAT(Walk(tree.expected()[0]), ElementsAreArray(std::vector<std::string>{}));
  EXPECT_THAT(Walk(dir.Child("missing")), ElementsAreArray(std::vector<std::string>{}));
}

// Under Windows a file twelve folders down, past MAX_PATH, was passed over
// silently; everything a scan does with it must reach it.
TEST(FolderWalkerTest, ReachesAndReadsFilesPastMaxPath) {
  zuvo::testing::TempDir dir;
  // Made through the extended-length form, which the test spells itself.
#if defined(_WIN32)
  auto system_form = [](const std::string& path) { return ToFsPath("\\\\?\\" + path); };
#else
  auto system_form = [](const std::string& path) { return ToFsPath(path); };
#endif
  std::string folder = dir.path();
  for (int i = 0; i < 12; ++i) {
    folder = NativePathRules::Join(folder, "level-" + std::to_string(i) + "-abcdefghijklmn");
    ASSERT_TRUE(std::filesystem::create_directory(system_form(folder)));
  }
  std::string file = NativePathRules::Join(folder, "deep-file-name.exe");
  ASSERT_GT(file.size(), 260u);
  std::ofstream(system_form(file), std::ios::binary) << "MZ deep";

  EXPECT_THAT(Walk(dir.path()), ElementsAreArray({file}));
  EXPECT_TRUE(PathExists(file));
  EXPECT_TRUE(IsRegularFile(file));
  EXPECT_TRUE(IsDirectory(folder));
  EXPECT_FALSE(IsReparsePoint(folder));
  EXPECT_EQ(FileSize(file).value_or(0), 7u);
  auto contents = FileContents::Open(file, 1u << 20);
  ASSERT_TRUE(contents);
  EXPECT_EQ(std::string(contents->bytes().begin(), contents->bytes().end()), "MZ deep");

  // The temporary folder's own clean-up does not reach that deep here:
  // removed from the bottom up.
  std::error_code ec;
  std::filesystem::remove(system_form(file), ec);
  for (std::string at = folder; at.size() > dir.path().size(); at = NativePathRules::Parent(at)) {
    std::filesystem::remove(system_form(at), ec);
  }
}

}  // namespace
}  // namespace zuvo::platform
