#include "scan/file_enumerator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "platform/command.h"
#include "platform/directory.h"
#include "platform/filesystem.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

// Test paths in the form the program gives them (TempDir keeps "/" in
// names as written).
std::string N(const std::string& path) {
  return NormPath(path, false).value_or(path);
}

using ::testing::ElementsAre;
using ::testing::Pair;

std::vector<std::pair<std::string, bool>> All(const Json& targets) {
  FileEnumerator files(targets);
  std::vector<std::pair<std::string, bool>> out;
  FoundFile f;
  while (files.Next(&f)) out.emplace_back(f.path, f.explicit_target);
  return out;
}

TEST(FileEnumeratorTest, WalksFoldersTopDownAndTakesNamedFilesAsExplicit) {
  zuvo::testing::TempDir dir;
  std::string x = N(dir.WriteFile("a/x.txt", "x"));
  std::string y = N(dir.WriteFile("a/b/y.exe", "y"));
  std::string z = N(dir.WriteFile("a/b/c/z.dll", "z"));
  std::string w = N(dir.WriteFile("w.bin", "w"));
  std::string a = N(dir.Child("a"));

  // A folder's own files come before those of its subfolders.
  EXPECT_THAT(All(a), ElementsAre(Pair(x, false), Pair(y, false), Pair(z, false)));
  // Nested lists, missing paths and values that are not paths.
  Json targets =
      Json::array({w, Json::array({N(dir.Child("missing")), Json::array({a})}), 42, nullptr});
  EXPECT_THAT(All(targets),
              ElementsAre(Pair(w, true), Pair(x, false), Pair(y, false), Pair(z, false)));
  EXPECT_THAT(All(Json(42)), ElementsAre());
  EXPECT_THAT(All(Json::object()), ElementsAre());
  // Named paths are normalised.
  EXPECT_THAT(All(JoinPath(JoinPath(a, ".."), "w.bin")), ElementsAre(Pair(w, true)));
}

TEST(FileEnumeratorTest, NeverEntersALinkedFolder) {
  zuvo::testing::TempDir dir;
  std::string inner = N(dir.WriteFile("top/inner/f.exe", "f"));
  std::error_code ec;
  // A link back to its own parent: entering it would never end.
  std::filesystem::create_directory_symlink(platform::ToFsPath(N(dir.Child("top"))),
                                            platform::ToFsPath(N(dir.Child("top/inner/loop"))), ec);
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();
  EXPECT_TRUE(platform::IsReparsePoint(N(dir.Child("top/inner/loop"))));
  EXPECT_FALSE(platform::IsReparsePoint(N(dir.Child("top/inner"))));
  EXPECT_FALSE(platform::IsReparsePoint(N(dir.Child("nothing"))));
  EXPECT_THAT(All(N(dir.Child("top"))), ElementsAre(Pair(inner, false)));
  // Named directly, a link is walked like any folder, and the link inside
  // it is again not entered.
  EXPECT_THAT(All(N(dir.Child("top/inner/loop"))),
              ElementsAre(Pair(JoinPath(N(dir.Child("top/inner/loop")), JoinPath("inner", "f.exe")),
                               false)));
}

// A link to a file is judged when named, not when found in a folder: the
// file it names is judged where it lives.
TEST(FileEnumeratorTest, LinksToFilesCountOnlyWhenNamedAndPipesAreLeftOut) {
  zuvo::testing::TempDir dir;
  std::string real = N(dir.WriteFile("d/real.exe", "r"));
  std::string alias = N(dir.Child("d/alias.exe"));
  std::error_code ec;
  std::filesystem::create_symlink(platform::ToFsPath(real), platform::ToFsPath(alias), ec);
  if (ec) GTEST_SKIP() << "no file links here: " << ec.message();
#if !defined(_WIN32)
  // Reading a pipe would block the scan for good.
  ASSERT_TRUE(platform::RunCommand({"mkfifo", N(dir.Child("d/pipe"))}).exit_code == 0);
  EXPECT_THAT(All(N(dir.Child("d/pipe"))), ElementsAre());
#endif
  EXPECT_THAT(All(N(dir.Child("d"))), ElementsAre(Pair(real, false)));
  EXPECT_THAT(All(alias), ElementsAre(Pair(alias, true)));
}

TEST(FileEnumeratorTest, DriveRootsExistAndLeavePseudoFileSystemsOut) {
  auto roots = platform::DriveRoots();
  ASSERT_FALSE(roots.empty());
  for (const std::string& r : roots) {
    EXPECT_TRUE(platform::IsDirectory(r)) << r;
    EXPECT_NE(r, "/proc");
    EXPECT_NE(r, "/sys");
    EXPECT_NE(r, "/dev");
  }
}

}  // namespace
}  // namespace zuvo
