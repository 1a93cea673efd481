#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/filesystem.h"
#include "tests/support/file_probe.h"
#include "tests/support/native_path.h"
#include "tests/support/test_support.h"
#include "tests/support/wine.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#endif

namespace zuvo::platform {
namespace {

namespace fs = std::filesystem;
using testing::RunFileProbe;

#if defined(_WIN32)
constexpr bool kLinux = false;
#else
constexpr bool kLinux = true;

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

bool ImmutableSet(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
  if (fd >= 0) close(fd);
  return set;
}

size_t JournalFiles(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename().string().rfind("quarantine-modes.", 0) == 0) ++n;
  }
  return n;
}
#endif

// Linux checks permissions only for processes without root's overrides, so
// read and write probes run as an ordinary user there.
std::vector<std::string> AsOtherUser(std::vector<std::string> args) {
  if (kLinux) args.insert(args.begin(), "--unprivileged");
  return args;
}

class FileLockTest : public ::testing::Test {
 protected:
  FileLockTest() : locker_(FileLocker::Create(dir_.Child(testing::Native("state")))) {}

  std::unique_ptr<FileLock> Lock(const std::string& path) {
    std::string error;
    auto lock = locker_->TryLock(path, &error);
    EXPECT_TRUE(lock) << error;
    if (lock) {
      EXPECT_TRUE(locker_->Commit({lock.get()}).empty());
    }
    return lock;
  }

  testing::TempDir dir_;
  std::unique_ptr<FileLocker> locker_;
};

TEST_F(FileLockTest, LengthIsTheSizeOrOneForAnEmptyFile) {
  auto full =
      Lock(dir_.WriteFile(testing::Native("a.exe"), std::string("MZ\x90\x00 twelve b", 14)));
  auto empty = Lock(dir_.WriteFile(testing::Native("empty.exe"), ""));
  ASSERT_TRUE(full && empty);
  EXPECT_EQ(full->length(), 14u);
  EXPECT_EQ(empty->length(), 1u);
}

TEST_F(FileLockTest, AnotherHandleCannotLockTheSameFile) {
  std::string path = dir_.WriteFile(testing::Native("a.exe"), "MZ");
  auto first = Lock(path);
  std::string error;
  EXPECT_FALSE(locker_->TryLock(path, &error));
  EXPECT_NE(error.find("a.exe"), std::string::npos) << error;
  EXPECT_FALSE(locker_->TryLock(dir_.Child(testing::Native("missing.exe")), &error));
}

TEST_F(FileLockTest, LockedFileResistsAnotherProcessUntilReleased) {
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ payload");
  std::string renamed = dir_.Child(testing::Native("q/b.exe"));
  fs::permissions(ToFsPath(path), fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::group_write |
                                      fs::perms::others_read | fs::perms::others_write);
  ASSERT_TRUE(RunFileProbe(AsOtherUser({"write", path})).allowed) << "the probe itself must work";

  auto lock = Lock(path);
  ASSERT_TRUE(lock);
  auto write = RunFileProbe(AsOtherUser({"write", path}));
  EXPECT_FALSE(write.allowed) << write.output;
  if (kLinux) {
    // Reads of a locked range are not refused under Wine, so only here.
    auto read = RunFileProbe(AsOtherUser({"read", path}));
    EXPECT_FALSE(read.allowed) << read.output;
  }
#if defined(_WIN32)
  // Wine does not refuse writes of a locked range either.
  if (!testing::RunningUnderWine()) {
    auto shared = RunFileProbe({"write-shared", path});
    EXPECT_FALSE(shared.allowed) << shared.output;
  }
#endif
  bool removal_refused = !kLinux;
#if !defined(_WIN32)
  // Only a process allowed to set the immutable flag can refuse deletion.
  removal_refused = ImmutableSet(path);
  if (!removal_refused) std::printf("note: immutable flag not available, deletion not refused\n");
  EXPECT_EQ(ModeOf(path), 0u);
#endif
  if (removal_refused) {
    auto del = RunFileProbe({"delete", path});
    EXPECT_FALSE(del.allowed) << del.output;
    auto ren = RunFileProbe({"rename", path, renamed});
    EXPECT_FALSE(ren.allowed) << ren.output;
    EXPECT_TRUE(PathExists(path));
  }

  std::string error;
  EXPECT_TRUE(lock->Unlock(&error)) << error;
  lock.reset();
#if !defined(_WIN32)
  EXPECT_EQ(ModeOf(path), 0666u);
#endif
  auto after = RunFileProbe(AsOtherUser({"read", path}));
  EXPECT_TRUE(after.allowed) << after.output;
  EXPECT_TRUE(RunFileProbe(AsOtherUser({"write", path})).allowed);
  EXPECT_TRUE(RunFileProbe({"delete", path}).allowed);
}

TEST_F(FileLockTest, StillAtNoticesAReplacedFile) {
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  auto lock = Lock(path);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->StillAt(path));
  EXPECT_FALSE(lock->StillAt(dir_.Child(testing::Native("q/other.exe"))));
  // Windows refuses to move a folder holding an open file; Wine moves it
  // but keeps reporting the handle's old name.
  if (!kLinux) GTEST_SKIP() << "folders holding open files stay in place";
  std::error_code ec;
  fs::rename(ToFsPath(dir_.Child(testing::Native("q"))),
             ToFsPath(dir_.Child(testing::Native("moved"))), ec);
  ASSERT_FALSE(ec) << ec.message();
  dir_.WriteFile(testing::Native("q/a.exe"), "MZ new");
  EXPECT_FALSE(lock->StillAt(path));
}

#if !defined(_WIN32)
TEST_F(FileLockTest, ModesComeBackAfterACrashedRun) {
  std::string state = dir_.Child(testing::Native("crashed-state"));
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  chmod(path.c_str(), 0640);
  auto crash = RunFileProbe({"crash-lock", state, path});
  ASSERT_TRUE(crash.allowed) << crash.output;
  EXPECT_EQ(ModeOf(path), 0u);
  EXPECT_EQ(JournalFiles(state), 1u);

  auto next_start = FileLocker::Create(state);
  EXPECT_TRUE(next_start->RecoverLeftovers().empty());
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_FALSE(ImmutableSet(path));
  EXPECT_EQ(JournalFiles(state), 0u);
  EXPECT_TRUE(RunFileProbe({"delete", path}).allowed);
}

TEST_F(FileLockTest, ARunningProgramsJournalIsLeftAlone) {
  std::string state = dir_.Child(testing::Native("shared-state"));
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  chmod(path.c_str(), 0644);
  {
    testing::ChildProcess holder({testing::FileProbeProgram(), "hold-lock", state, path}, {});
    ASSERT_EQ(holder.ReadLine(std::chrono::seconds(10)), "ready");
    EXPECT_TRUE(FileLocker::Create(state)->RecoverLeftovers().empty());
    EXPECT_EQ(ModeOf(path), 0u) << "a live program's file was given back";
  }  // killed: now it is a crashed run
  EXPECT_TRUE(FileLocker::Create(state)->RecoverLeftovers().empty());
  EXPECT_EQ(ModeOf(path), 0644u);
}

TEST_F(FileLockTest, AMissingFileKeepsItsModeForALaterStart) {
  std::string state = dir_.Child(testing::Native("state2"));
  std::string path = dir_.WriteFile(testing::Native("usb/a.exe"), "MZ");
  chmod(path.c_str(), 0750);
  ASSERT_TRUE(RunFileProbe({"crash-lock", state, path}).allowed);
  std::string away = dir_.Child(testing::Native("usb-away"));
  ASSERT_EQ(rename(dir_.Child(testing::Native("usb")).c_str(), away.c_str()), 0);

  auto second = FileLocker::Create(state);
  second->RecoverLeftovers();
  EXPECT_EQ(JournalFiles(state), 1u) << "the record moved into the running program's journal";
  ASSERT_EQ(rename(away.c_str(), dir_.Child(testing::Native("usb")).c_str()), 0);
  EXPECT_EQ(ModeOf(path), 0u);

  // Locked again by the running program, the file keeps its first mode.
  std::string error;
  auto lock = second->TryLock(path, &error);
  ASSERT_TRUE(lock) << error;
  EXPECT_TRUE(second->Commit({lock.get()}).empty());
  EXPECT_TRUE(lock->Unlock(&error)) << error;
  EXPECT_EQ(ModeOf(path), 0750u);
}

TEST_F(FileLockTest, ThePermissionsGoOnlyOnCommit) {
  std::string path = dir_.WriteFile(testing::Native("a.exe"), "MZ");
  chmod(path.c_str(), 0644);
  std::string error;
  auto lock = locker_->TryLock(path, &error);
  ASSERT_TRUE(lock);
  EXPECT_EQ(ModeOf(path), 0644u);
  EXPECT_TRUE(locker_->Commit({lock.get()}).empty());
  EXPECT_EQ(ModeOf(path), 0u);
  lock.reset();  // destruction releases and gives the mode back
  EXPECT_EQ(ModeOf(path), 0644u);
  EXPECT_EQ(JournalFiles(dir_.Child(testing::Native("state"))), 0u) << "nothing left to recover";
}
#endif

}  // namespace
}  // namespace zuvo::platform
