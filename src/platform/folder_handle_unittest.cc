// The folder-handle actions a privileged process takes on folders other
// users may change: each acts on the entry found in the opened folder, never
// through a link, and only on the file expected.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "platform/directory.h"
#include "platform/filesystem.h"
#include "platform/folder_cleanup.h"
#include "tests/support/native_path.h"
#include "tests/support/test_support.h"

namespace zuvo::platform {
namespace {

using testing::Native;

std::unique_ptr<FolderHandle> OpenPlain(const std::string& path, const std::string& root = {}) {
  FolderHandle::Outcome outcome;
  std::string error;
  auto folder = FolderHandle::OpenWithoutLinks(path, root, &outcome, &error);
  EXPECT_TRUE(folder) << path << ": " << error;
  return folder;
}

TEST(FolderHandleTest, ChangesOnlyTheEntryThatIsStillTheExpectedFile) {
  testing::TempDir dir;
  const std::string file = dir.WriteFile(Native("sub/file.txt"), "content");
  auto folder = OpenPlain(dir.Child("sub"));
  ASSERT_TRUE(folder);
  std::optional<FolderHandle::Facts> facts = folder->Inspect("file.txt");
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->is_file);
  EXPECT_EQ(facts->size, 7u);

  std::string error;
  const FileIdentity other{facts->identity.volume, facts->identity.file + 1};
  EXPECT_FALSE(folder->RemoveFile("file.txt", other, &error));
  EXPECT_NE(error.find("replaced"), std::string::npos) << error;
  EXPECT_FALSE(folder->WriteFile("file.txt", "new", other, false, &error));
  EXPECT_EQ(ReadFileText(file), "content");
  EXPECT_FALSE(folder->ReadFile("file.txt", 6, &error));  // over the limit
  EXPECT_EQ(folder->ReadFile("file.txt", 100, &error), "content");

  ASSERT_TRUE(folder->WriteFile("file.txt", "new", facts->identity, false, &error)) << error;
  EXPECT_EQ(ReadFileText(file), "new");
  std::optional<FolderHandle::Facts> now = folder->Inspect("file.txt");
  ASSERT_TRUE(now);
  EXPECT_TRUE(folder->RemoveFile("file.txt", now->identity, &error)) << error;
  EXPECT_FALSE(PathExists(file));

  FolderHandle::Outcome outcome;
  ASSERT_TRUE(folder->OpenOrMakeChild("made", &outcome, &error)) << error;
  EXPECT_TRUE(IsDirectory(dir.Child(Native("sub/made"))));
  EXPECT_FALSE(folder->RemoveFile("made", std::nullopt, &error));  // never a folder
  EXPECT_TRUE(folder->RemoveEmptyFolder("made"));
  for (const char* bad : {"", ".", "..", "a/b"}) {
    EXPECT_FALSE(folder->RemoveFile(bad, std::nullopt, &error)) << bad;
  }
}

#if !defined(_WIN32)
TEST(FolderHandleTest, LinksAreNeitherFollowedNorWrittenThrough) {
  testing::TempDir dir;
  const std::string victim = dir.WriteFile("outside/victim.txt", "victim");
  dir.WriteFile("tree/own.tmp", "own");
  dir.WriteFile("tree/sub/deep.tmp", "deep");
  namespace fs = std::filesystem;
  fs::create_symlink(victim, dir.Child("tree/file-link"));
  fs::create_directory_symlink(dir.Child("outside"), dir.Child("tree/folder-link"));
  // Anyone may write the tree, so anyone could have put its links there;
  // a link of our own in a folder closed to others is the system's kind.
  ASSERT_EQ(::chmod(dir.Child("tree").c_str(), 01777), 0);
  ASSERT_TRUE(CreateDirectories(dir.Child("closed")));
  ASSERT_EQ(::chmod(dir.Child("closed").c_str(), 0755), 0);
  fs::create_directory_symlink("../outside", dir.Child("closed/own-link"));

  FolderHandle::Outcome outcome;
  std::string error;
  EXPECT_FALSE(FolderHandle::OpenWithoutLinks(dir.Child("tree/folder-link"), {}, &outcome, &error));
  EXPECT_EQ(outcome, FolderHandle::Outcome::kNotFollowed);
  EXPECT_NE(error.find("folder-link"), std::string::npos) << error;
  auto followed = OpenPlain(dir.Child("closed/own-link"));
  ASSERT_TRUE(followed);
  EXPECT_TRUE(followed->Inspect("victim.txt"));
  // The root given is opened as it is; only below it is nothing followed.
  EXPECT_TRUE(OpenPlain(dir.Child("tree/folder-link"), dir.Child("tree/folder-link")));
  EXPECT_FALSE(
      FolderHandle::OpenWithoutLinks(dir.Child("outside"), dir.Child("tree"), &outcome, &error));

  auto tree = OpenPlain(dir.Child("tree"));
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->Inspect("file-link")->is_link);
  EXPECT_FALSE(tree->ReadFile("file-link", 100, &error));
  ASSERT_TRUE(tree->WriteFile("file-link", "written", std::nullopt, false, &error)) << error;
  EXPECT_EQ(ReadFileText(victim), "victim");
  EXPECT_EQ(ReadFileText(dir.Child("tree/file-link")), "written");  // the link was replaced
  fs::remove(dir.Child("tree/file-link"));
  fs::create_symlink(victim, dir.Child("tree/file-link"));

  CleanupOptions keep_links;
  CleanupResult result = DeleteFilesBelow(*tree, dir.Child("tree"), keep_links);
  EXPECT_EQ(result.bytes, 7);                       // own.tmp and deep.tmp
  EXPECT_FALSE(PathExists(dir.Child("tree/sub")));  // emptied, so removed
  EXPECT_TRUE(fs::is_symlink(dir.Child("tree/file-link")));
  EXPECT_EQ(ReadFileText(victim), "victim");
  CleanupOptions with_links;
  with_links.links_too = true;
  DeleteFilesBelow(*tree, dir.Child("tree"), with_links);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Child("tree/file-link"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Child("tree/folder-link"))));
  EXPECT_EQ(ReadFileText(victim), "victim");
  EXPECT_TRUE(IsDirectory(dir.Child("tree")));
}
#endif

}  // namespace
}  // namespace zuvo::platform
