#include "platform/folder_walker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file_contents.h"
#include "platform/filesystem.h"
#include "tests/support/deep_tree.h"
#include "tests/support/link_tree.h"
#include "tests/support/native_path.h"
#include "tests/support/test_support.h"

namespace zuvo::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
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

// Paths past MAX_PATH, as std::filesystem takes them.
std::filesystem::path SystemForm(const std::string& path) {
#if defined(_WIN32)
  return ToFsPath("\\\\?\\" + path);
#else
  return ToFsPath(path);
#endif
}

std::string ReadAll(const std::string& path) {
  auto contents = FileContents::Open(path, 1u << 20);
  return contents ? std::string(contents->bytes().begin(), contents->bytes().end()) : "<unread>";
}

// On Linux whole paths end at PATH_MAX (4,096 bytes); files below that were
// never walked nor read, and nothing said so. Three thousand folders down
// is past it, and past any number of descriptors a walk could hold.
TEST(FolderWalkerTest, ReachesAndReadsFilesBelowAnyDepth) {
  zuvo::testing::TempDir dir;
  std::string root = dir.Child("deep");
  ASSERT_TRUE(CreateDirectories(root));
  zuvo::testing::DeepFile deep(root, zuvo::testing::kDeepLevels, "bottom.exe", "MZ bottom");
  ASSERT_GT(deep.path().size(), 2u * zuvo::testing::kDeepLevels);
  EXPECT_THAT(Walk(root), ElementsAre(deep.path()));
  EXPECT_EQ(ReadAll(deep.path()), "MZ bottom");
}

// A folder deeper than the walk holds open, with two subfolders: after the
// first one's files the walk must find its way back to the second.
TEST(FolderWalkerTest, ReturnsToDeepFoldersItLetGo) {
  zuvo::testing::TempDir dir;
  std::string root = dir.Child("wide");
  ASSERT_TRUE(CreateDirectories(root));
  const int depth = static_cast<int>(FolderWalker::kHeldLevels) + 20;
  zuvo::testing::DeepFile chain(root, depth, "end.exe", "MZ end");
  std::string fork = chain.folder();
  for (int i = 0; i < 10; ++i) fork = NativePathRules::Parent(fork);
  std::string side = NativePathRules::Join(NativePathRules::Join(fork, "side"), "s.exe");
  ASSERT_TRUE(CreateDirectories(NativePathRules::Parent(side)));
  ASSERT_TRUE(WriteFileAtomic(side, "MZ side"));

  EXPECT_THAT(Walk(root), UnorderedElementsAre(chain.path(), side));
  EXPECT_EQ(ReadAll(chain.path()), "MZ end");
  std::error_code ec;
  std::filesystem::remove_all(SystemForm(NativePathRules::Parent(side)), ec);
}

// Nothing the walk could not enter is passed over in silence: a folder
// listed and gone before its turn (which no privilege gets round) comes
// back as unreached.
TEST(FolderWalkerTest, AFolderGoneBeforeItsTurnIsGivenAsUnreached) {
  zuvo::testing::TempDir dir;
  std::string a = Native(dir.WriteFile("root/a/a.exe", "MZ"));
  std::string b = Native(dir.WriteFile("root/b/b.exe", "MZ"));
  FolderWalker walker(Native(dir.Child("root")));
  WalkItem first;
  ASSERT_TRUE(walker.Next(&first));
  ASSERT_TRUE(first.error.empty());
  // Both folders were listed before either was entered: the other goes.
  std::string other = NativePathRules::Parent(first.path == a ? b : a);
  std::error_code ec;
  std::filesystem::remove_all(ToFsPath(other), ec);

  WalkItem second;
  ASSERT_TRUE(walker.Next(&second));
  EXPECT_EQ(second.path, other);
  EXPECT_THAT(second.error, HasSubstr("cannot open " + other));
  EXPECT_FALSE(walker.Next(&second));
}

}  // namespace
}  // namespace zuvo::platform
