// The kernel's immutable flag is Linux's; on Windows the minifilter guards.
#if defined(__linux__)
#include "platform/guarded_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/command.h"
#include "platform/filesystem.h"
#include "tests/support/test_support.h"

namespace zuvo::platform {
namespace {

bool IsImmutable(const std::string& path) {
  CommandResult r = RunCommand({"lsattr", "-d", path});
  return r.exit_code == 0 && r.output.substr(0, r.output.find(' ')).find('i') != std::string::npos;
}

bool SetImmutable(const std::string& path, bool on) {
  return RunCommand({"chattr", on ? "+i" : "-i", path}).exit_code == 0;
}

class GuardedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the immutable flag needs root";
    file_ = dir_.WriteFile("guarded/Config.json", "old");
    mine_ = dir_.WriteFile("guarded/locked.dat", "locked");
    ASSERT_TRUE(SetImmutable(mine_, true));  // someone else's flag: it stays
    record_ = dir_.Child("flags");
  }

  void TearDown() override {
    SetOwnGuardedFolders({});
    ReleaseGuardedFolders({guarded_}, record_);
    SetImmutable(mine_, false);
    SetImmutable(dir_.Child("user"), false);
  }

  zuvo::testing::TempDir dir_;
  std::string guarded_ = dir_.Child("guarded");
  std::string file_, mine_, record_;
};

TEST_F(GuardedFilesTest, OwnSavesLiftOnlyOwnGuardedFlagsAndSetThemAgain) {
  std::string error;
  ASSERT_TRUE(FlagGuardedFolders({guarded_}, record_, &error)) << error;
  EXPECT_TRUE(IsImmutable(guarded_));
  EXPECT_TRUE(IsImmutable(file_));

  // Not yet named as our own: the save fails, and the flags stay.
  EXPECT_FALSE(WriteFileAtomic(file_, "new", &error));
  EXPECT_EQ(ReadFileText(file_), "old");

  SetOwnGuardedFolders({guarded_});
  {
    // Nested changes of one folder: it is flagged again by the last one.
    OwnChange outer(file_);
    ASSERT_TRUE(WriteFileAtomic(file_, "new", &error)) << error;
    ASSERT_TRUE(WriteFileAtomic(guarded_ + "/Report.json", "[]", &error)) << error;
    EXPECT_FALSE(IsImmutable(guarded_));
  }
  EXPECT_EQ(ReadFileText(file_), "new");
  for (const std::string& path : {guarded_, file_, guarded_ + "/Report.json"}) {
    EXPECT_TRUE(IsImmutable(path)) << path;
  }

  // A flagged folder that is not ours is never lifted, even by our saves.
  dir_.WriteFile("user/notes.txt", "notes");
  ASSERT_TRUE(SetImmutable(dir_.Child("user"), true));
  EXPECT_FALSE(WriteFileAtomic(dir_.Child("user/new.txt"), "x", &error));
  EXPECT_TRUE(IsImmutable(dir_.Child("user")));

  // Released: everything we flagged is plain again, the other flag stays,
  // and a second release (no record) changes nothing.
  ReleaseGuardedFolders({guarded_}, record_);
  for (const std::string& path : {guarded_, file_, guarded_ + "/Report.json"}) {
    EXPECT_FALSE(IsImmutable(path)) << path;
  }
  EXPECT_TRUE(IsImmutable(mine_));
  ASSERT_TRUE(SetImmutable(file_, true));
  ReleaseGuardedFolders({guarded_}, record_);
  EXPECT_TRUE(IsImmutable(file_));
  SetImmutable(file_, false);
}

TEST_F(GuardedFilesTest, RecordOfAnEarlierRunIsKeptSoItsFlagsAreNotTakenForOthers) {
  std::string error;
  ASSERT_TRUE(FlagGuardedFolders({guarded_}, record_, &error)) << error;
  // The filter died; the next one finds everything flagged already.
  ASSERT_TRUE(FlagGuardedFolders({guarded_}, record_, &error)) << error;
  ReleaseGuardedFolders({guarded_}, record_);
  EXPECT_FALSE(IsImmutable(file_));
  EXPECT_FALSE(IsImmutable(guarded_));
  EXPECT_TRUE(IsImmutable(mine_));
}

}  // namespace
}  // namespace zuvo::platform
#endif  // __linux__
