/*
 * Checks both rule sets with literal paths and fixed current folders, so no result depends on the
 * machine. The two MakeAbsolute tests walk tables of AbsoluteCase rows, while the others state
 * single expectations. Comparison forms are mostly checked against each other rather than against
 * a spelled-out text.
 */
#include "platform/path_rules.h"

#include <gtest/gtest.h>

namespace zuvo::platform {
namespace {

// One row: `path` resolved against `cwd` must give exactly `expected`, letter case included.
struct AbsoluteCase {
  const char* path;
  const char* cwd;
  const char* expected;
};

// `..\..\..` from `C:\work` must stop at `C:\`, and `C:rel` and `D:rel` from `C:\cur` show both
// answers for a drive-relative path. The rows reach the shortcut for paths already in normal form
// as well as the full split and join.
TEST(WindowsPathRulesTest, MakeAbsoluteNormalises) {
  const AbsoluteCase cases[] = {
      {"c:/Users//Public/./x/../y", "C:\\w", "c:\\Users\\Public\\y"},
      {"", "C:\\work\\dir", "C:\\work\\dir"},
      {"a\\b", "C:\\work", "C:\\work\\a\\b"},
      {"..\\..\\..", "C:\\work", "C:\\"},
      {"C:\\", "D:\\x", "C:\\"},
      {"C:\\a\\", "D:\\x", "C:\\a"},
      {"C:/a/b/", "D:\\x", "C:\\a\\b"},
      {"\\top", "D:\\x\\y", "D:\\top"},
      {"C:rel", "C:\\cur", "C:\\cur\\rel"},
      {"D:rel", "C:\\cur", "D:\\rel"},
      {"\\\\server\\share\\a\\..\\b", "C:\\", "\\\\server\\share\\b"},
      {"\\\\?\\C:\\x\\..\\y", "C:\\", "\\\\?\\C:\\x\\..\\y"},
      {"\\\\.\\PhysicalDrive0", "C:\\", "\\\\.\\PhysicalDrive0"},
      {"C:\\A B\\ü.exe", "C:\\", "C:\\A B\\ü.exe"},
      // Names that only start with dots are names; forms that only look
      // normal are not.
      {"C:\\a\\..b\\.c", "D:\\x", "C:\\a\\..b\\.c"},
      {"C:\\a\\\\b", "D:\\x", "C:\\a\\b"},
      {"C:\\a/b", "D:\\x", "C:\\a\\b"},
      {"C:\\a\\.", "D:\\x", "C:\\a"},
      {"C:\\a\\..", "D:\\x", "C:\\"},
  };
  for (const auto& c : cases) {
    // The input is printed on failure, as all rows share this one line.
    EXPECT_EQ(WindowsPathRules::MakeAbsolute(c.path, c.cwd), c.expected) << c.path;
  }
}

TEST(WindowsPathRulesTest, ComparisonFormFoldsCaseAndSeparators) {
  EXPECT_EQ(WindowsPathRules::ComparisonForm("C:\\A\\b.EXE", "C:\\"),
            WindowsPathRules::ComparisonForm("c:/a/B.exe", "C:\\"));
  EXPECT_NE(WindowsPathRules::ComparisonForm("C:\\q", "C:\\"),
            WindowsPathRules::ComparisonForm("C:\\q2", "C:\\"));
  EXPECT_EQ(WindowsPathRules::FoldCase("C:/Q/A.EXE"), "c:\\q\\a.exe");
}

TEST(WindowsPathRulesTest, ComparisonFormFoldsLettersBeyondAscii) {
  EXPECT_EQ(WindowsPathRules::ComparisonForm("C:\\ÄPFEL\\x.exe", "D:\\"),
            WindowsPathRules::ComparisonForm("c:\\äpfel\\X.EXE", "D:\\"));
  // Every capital sigma becomes σ, the last one too, since folding maps each letter without
  // looking at its place in the word.
  EXPECT_EQ(WindowsPathRules::FoldCase("C:/ПРИВЕТ/ΣΟΦΟΣ.EXE"), "c:\\привет\\σοφοσ.exe");
  // Windows keeps the Turkish dotted I apart from I.
  EXPECT_NE(WindowsPathRules::ComparisonForm("C:\\İ.exe", "C:\\"),
            WindowsPathRules::ComparisonForm("C:\\i.exe", "C:\\"));
  // A folded folder still contains what lies below it.
  EXPECT_TRUE(WindowsPathRules::IsWithin(WindowsPathRules::FoldCase("C:\\ÄPFEL\\x.exe"),
                                         WindowsPathRules::FoldCase("c:\\äpfel")));
}

TEST(WindowsPathRulesTest, IsWithinRespectsComponentBoundaries) {
  EXPECT_TRUE(WindowsPathRules::IsWithin("c:\\q\\a.exe", "c:\\q"));
  EXPECT_TRUE(WindowsPathRules::IsWithin("c:\\q", "c:\\q"));
  // A drive root ends in its separator, so the name follows the prefix directly.
  EXPECT_TRUE(WindowsPathRules::IsWithin("c:\\q\\a", "c:\\"));
  // The plain text prefix matches here; only the check of the next character, 2, rejects it.
  EXPECT_FALSE(WindowsPathRules::IsWithin("c:\\q2\\a.exe", "c:\\q"));
}

TEST(WindowsPathRulesTest, ParentAndFileName) {
  EXPECT_EQ(WindowsPathRules::Parent("C:\\a\\b.exe"), "C:\\a");
  EXPECT_EQ(WindowsPathRules::Parent("C:\\b.exe"), "C:\\");
  EXPECT_EQ(WindowsPathRules::FileName("C:\\a\\b.exe"), "b.exe");
  EXPECT_EQ(WindowsPathRules::Join("C:\\", "x"), "C:\\x");
  EXPECT_EQ(WindowsPathRules::Join("C:\\a", "x"), "C:\\a\\x");
}

TEST(PosixPathRulesTest, MakeAbsoluteNormalises) {
  // `C:\x` is a relative name here and the backslash in `/a\b` stays, as only `/` separates.
  const AbsoluteCase cases[] = {
      {"/home//u/./x/../y", "/w", "/home/u/y"},
      {"", "/work/dir", "/work/dir"},
      {"a/b/", "/work", "/work/a/b"},
      {"../../..", "/work", "/"},
      {"/", "/x", "/"},
      {"C:\\x", "/w", "/w/C:\\x"},
      {"/a/..b/.c", "/w", "/a/..b/.c"},
      {"/a\\b", "/w", "/a\\b"},
      {"//a", "/w", "/a"},
      {"/a/.", "/w", "/a"},
      {"/a/..", "/w", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PosixPathRules::MakeAbsolute(c.path, c.cwd), c.expected) << c.path;
  }
}

TEST(PosixPathRulesTest, ComparisonIsCaseSensitive) {
  EXPECT_NE(PosixPathRules::ComparisonForm("/A/b", "/"),
            PosixPathRules::ComparisonForm("/a/b", "/"));
  // The two letters are different bytes, and nothing folds them together.
  EXPECT_NE(PosixPathRules::ComparisonForm("/Ä/b", "/"),
            PosixPathRules::ComparisonForm("/ä/b", "/"));
  EXPECT_EQ(PosixPathRules::ComparisonForm("/a//b/", "/"), "/a/b");
  EXPECT_FALSE(PosixPathRules::IsWithin("/q2/a", "/q"));
  EXPECT_TRUE(PosixPathRules::IsWithin("/q/a", "/q"));
  EXPECT_EQ(PosixPathRules::Parent("/a"), "/");
}

}  // namespace
}  // namespace zuvo::platform
