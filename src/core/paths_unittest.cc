/*
 * Checks normalising, comparing and hashing of paths, with real files made in a temporary folder.
 * Expectations that depend on the system, such as case folding and the names of special files, are
 * split between Windows and the rest. Hash results are compared with a known digest or with each
 * other.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "platform/filesystem.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

TEST(NormPathTest, EmptyTextIsTheCurrentFolder) {
  auto p = NormPath("");
  ASSERT_TRUE(p);
  EXPECT_TRUE(PathEqual(*p, platform::CurrentDirectory()));
}

TEST(NormPathTest, ListKeepsOrderAndDropsMissingAndEmpty) {
  testing::TempDir dir;
  std::string file = dir.WriteFile("a.exe", "x");
  std::string missing = dir.Child("missing.exe");
  // 5 is not a path and passes through unchanged, while 0 and null count as absent and drop out in
  // both modes.
  Json list = Json::array({file, missing, 5, 0, "", nullptr});
  // The empty text is the current folder, which exists.
  EXPECT_EQ(NormPathValue(list, true), Json::array({file, 5, *NormPath("")}));
  EXPECT_EQ(NormPathValue(list, false).size(), 4u);  // file, missing, 5, and "" -> cwd
  EXPECT_EQ(NormPathValue(Json(7)), Json(7));
  // A single path that fails becomes null, as there is no list to leave it out of.
  EXPECT_TRUE(NormPathValue(Json(missing)).is_null());
}

TEST(PathEqualTest, EmptyNeverMatches) {
  EXPECT_FALSE(PathEqual("", ""));
  EXPECT_FALSE(PathEqual(platform::CurrentDirectory(), ""));
  // Neither path has to exist, as PathEqual normalises with `must_exist` off.
  EXPECT_TRUE(PathEqual("x/./y", "x/y"));
}

TEST(PathEqualTest, FoldsCaseAsTheSystemDoes) {
#if defined(_WIN32)
  EXPECT_TRUE(PathEqual("C:\\ÄPFEL\\x.exe", "c:/äpfel/X.EXE"));
  EXPECT_EQ(ComparisonForm("C:\\ПРИВЕТ"), ComparisonForm("c:\\привет"));
  // The dotted capital İ must not fold to a plain i, or two different files would count as one.
  EXPECT_FALSE(PathEqual("C:\\İ.exe", "C:\\i.exe"));
#else
  EXPECT_FALSE(PathEqual("/ÄPFEL/x", "/äpfel/x"));
  EXPECT_TRUE(PathEqual("/ÄPFEL/x", "/ÄPFEL/./x"));
#endif
}

TEST(CalcFileHashTest, EmptyFileAndMissingFile) {
  testing::TempDir dir;
  // The expected text is the SHA-256 of no bytes, so an empty file is hashed and not taken for a
  // failure.
  EXPECT_EQ(CalcFileHash(dir.WriteFile("empty", "")).value_or(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(CalcFileHash(dir.Child("missing")));
  // Blocks smaller than the file give the same digest.
  std::string big = dir.WriteFile("big", std::string(200000, 'z'));
  // 200000 bytes make four blocks at the default size, the last one partial, and 28572 blocks at 7
  // bytes.
  EXPECT_EQ(CalcFileHash(big), CalcFileHash(big, 7));
}

// Special files are errors at once, never read: a FIFO would wait for a
// writer for ever and /dev/zero never ends.
TEST(CalcFileHashTest, SpecialFilesAreErrorsNotReads) {
  testing::TempDir dir;
  // The folder itself is the first case, as it is not a regular file either.
  std::vector<std::string> paths = {dir.path()};
#if defined(_WIN32)
  paths.push_back("NUL");
  paths.push_back("CONIN$");
#else
  std::string fifo = dir.Child("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  paths.push_back(fifo);
  paths.push_back("/dev/zero");
  paths.push_back("/dev/null");
#endif
  for (const std::string& path : paths) {
    std::string error;
    EXPECT_FALSE(CalcFileHash(path, 65536, &error)) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
}

}  // namespace
}  // namespace zuvo
