/*
 * Checks file locks on real files in temporary folders, using separate probe processes to see what
 * another program may still do. Most tests take a lock through the fixture, which runs TryLock and
 * then Commit. The crash tests let a probe process end while its file is still stripped, then
 * build a new locker on the same state folder and expect recovery to restore the mode. Mode,
 * immutable flag and journal checks exist only outside Windows.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/filesystem.h"
#include "tests/support/file_modes.h"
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
// A plain constant, so both branches of an `if (kLinux)` are compiled on every system. Code that
// uses ModeOf, ImmutableSet or JournalFiles still needs the preprocessor, because those names do
// not exist in the Windows build.
constexpr bool kLinux = true;

using testing::ImmutableSet;
using testing::ModeOf;

// Counts the mode journals in a state folder. A folder that cannot be opened counts as 0, because
// the error code overload then gives an empty range instead of throwing.
size_t JournalFiles(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (e.path().filename().string().rfind("quarantine-modes.", 0) == 0) ++n;
  }
  return n;
}
#endif

// Linux checks permissions only for processes without root's overrides, so
// read and write probes run as an ordinary user there.
std::vector<std::string> AsOtherUser(std::vector<std::string> args) {
  // The option goes before the command: {"write", path} becomes {"--unprivileged", "write", path}.
  if (kLinux) args.insert(args.begin(), "--unprivileged");
  return args;
}

class FileLockTest : public ::testing::Test {
 protected:
  FileLockTest() : locker_(FileLocker::Create(dir_.Child(testing::Native("state")))) {}

  // Takes a lock and makes it fully effective. A failure is recorded but does not stop the test,
  // and the result may be null, so a test must assert the lock before using it.
  std::unique_ptr<FileLock> Lock(const std::string& path) {
    std::string error;
    auto lock = locker_->TryLock(path, &error);
    EXPECT_TRUE(lock) << error;
    if (lock) {
      EXPECT_TRUE(locker_->Commit({lock.get()}).empty());
    }
    return lock;
  }

  // Declared before locker_, whose state folder lies inside it: the folder is there when the
  // locker is built and is removed only after the locker is gone.
  testing::TempDir dir_;
  std::unique_ptr<FileLocker> locker_;
};

TEST_F(FileLockTest, LengthIsTheSizeOrOneForAnEmptyFile) {
  // The explicit 14 carries the content past its embedded zero byte, where a plain C string would
  // end after three characters. It covers 13 written characters and the literal's closing zero.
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
  // On Linux the open fails on the stripped mode for an ordinary user. A process that gets past
  // that meets the range lock, which belongs to the open file description and so conflicts even
  // within one process.
  EXPECT_FALSE(locker_->TryLock(path, &error));
  EXPECT_NE(error.find("a.exe"), std::string::npos) << error;
  EXPECT_FALSE(locker_->TryLock(dir_.Child(testing::Native("missing.exe")), &error));
}

TEST_F(FileLockTest, LockedFileResistsAnotherProcessUntilReleased) {
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ payload");
  std::string renamed = dir_.Child(testing::Native("q/b.exe"));
  // Opened up to 0666 whatever the umask gave, so that a later refusal comes from the lock and not
  // from the file's ordinary permissions.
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
  // On Windows the lock's handle does not share deletion, so a refusal is expected there.
  // Elsewhere it depends on whether the immutable flag could be set.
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
  // Unlock leaves the handle open, and on Windows that alone would still refuse the deletion
  // below.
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
  // Nothing exists at this path, which counts as no longer there and not as an error.
  EXPECT_FALSE(lock->StillAt(dir_.Child(testing::Native("q/other.exe"))));
  // Windows refuses to move a folder holding an open file; Wine moves it
  // but keeps reporting the handle's old name.
  if (!kLinux) GTEST_SKIP() << "folders holding open files stay in place";
  std::error_code ec;
  // The folder is moved and not the file, since an immutable file refuses to be renamed while its
  // parent folder can still be.
  fs::rename(ToFsPath(dir_.Child(testing::Native("q"))),
             ToFsPath(dir_.Child(testing::Native("moved"))), ec);
  ASSERT_FALSE(ec) << ec.message();
  // The locked file lives on under the moved folder, so the new file cannot have been given its
  // inode number and must compare as different.
  dir_.WriteFile(testing::Native("q/a.exe"), "MZ new");
  EXPECT_FALSE(lock->StillAt(path));
}

TEST_F(FileLockTest, ALinkIsNeverLockedNorWhatItNames) {
  std::string target = dir_.WriteFile(testing::Native("outside/target.txt"), "root's own");
#if !defined(_WIN32)
  chmod(target.c_str(), 0644);
#endif
  std::error_code ec;
  fs::create_symlink(ToFsPath(target), ToFsPath(dir_.Child(testing::Native("link.exe"))), ec);
  // The second link is tried only after the first succeeded, so one error code covers both.
  if (!ec) {
    fs::create_directory_symlink(ToFsPath(dir_.Child(testing::Native("outside"))),
                                 ToFsPath(dir_.Child(testing::Native("linked"))), ec);
  }
  if (ec) GTEST_SKIP() << "links cannot be made here: " << ec.message();
  EXPECT_FALSE(LinkOnPath(target));
  // The walk stops at the first missing name; having met no link by then, it answers false.
  EXPECT_FALSE(LinkOnPath(dir_.Child(testing::Native("outside/missing/x.exe"))));
  struct Case {
    const char* what;
    std::string path;
    bool refused_everywhere;  // Windows follows junctions among the folders
  } cases[] = {
      {"a link as the file", dir_.Child(testing::Native("link.exe")), true},
      {"a linked folder on the path", dir_.Child(testing::Native("linked/target.txt")), kLinux},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(LinkOnPath(c.path));
    if (!c.refused_everywhere) continue;
    std::string error;
    auto lock = locker_->TryLock(c.path, &error);
    EXPECT_FALSE(lock);
    EXPECT_NE(error.find("link"), std::string::npos) << error;
  }
#if !defined(_WIN32)
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_FALSE(ImmutableSet(target));
#endif
  // The file itself, named without links, is locked as usual.
  EXPECT_TRUE(Lock(target));
}

#if !defined(_WIN32)
TEST_F(FileLockTest, TheJournalFollowsAFileMovedWhileLocked) {
  std::string state = dir_.Child(testing::Native("moved-state"));
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  std::string moved = dir_.Child(testing::Native("elsewhere/a.exe"));
  chmod(path.c_str(), 0640);
  // The file changes place while its lock is held. Follow journals the new path before dropping
  // the old one, and recovery needs that record to find the file.
  auto crash =
      RunFileProbe({"crash-after-move", state, path, dir_.Child("q"), dir_.Child("elsewhere")});
  ASSERT_TRUE(crash.allowed) << crash.output;
  EXPECT_EQ(ModeOf(moved), 0u);

  EXPECT_TRUE(FileLocker::Create(state)->RecoverLeftovers().empty());
  EXPECT_EQ(ModeOf(moved), 0640u);
  EXPECT_FALSE(ImmutableSet(moved));
  EXPECT_EQ(JournalFiles(state), 0u);
}

TEST_F(FileLockTest, ARestoreNeverTouchesAnotherFileAtThePath) {
  // What stands at the recorded path after the crash, in place of the
  // locked file (moved away with its folder). Each has mode 000 itself, so
  // only the file's identity tells it apart.
  enum class Stand { kAnotherFile, kALinkToAnotherFile };
  for (Stand stand : {Stand::kAnotherFile, Stand::kALinkToAnotherFile}) {
    SCOPED_TRACE(stand == Stand::kAnotherFile ? "another file" : "a link to another file");
    // Both rounds use the same relative names, so each gets a folder of its own.
    testing::TempDir dir;
    std::string state = dir.Child("state");
    std::string path = dir.WriteFile("q/a.exe", "MZ");
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(RunFileProbe({"crash-lock", state, path}).allowed);
    // Moving the parent works even if the crashed run left the file itself immutable.
    ASSERT_EQ(rename(dir.Child("q").c_str(), dir.Child("q.old").c_str()), 0);
    std::string other = dir.WriteFile(stand == Stand::kAnotherFile ? "q/a.exe" : "victim.txt", "x");
    chmod(other.c_str(), 0);
    if (stand == Stand::kALinkToAnotherFile) {
      fs::create_directories(dir.Child("q"));
      ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
    }

    {
      // This start ends with the block, before a later one opens the same state folder.
      auto next_start = FileLocker::Create(state);
      // A file that does not match the record is passed over without being reported as an error.
      EXPECT_TRUE(next_start->RecoverLeftovers().empty());
      EXPECT_EQ(ModeOf(other), 0u) << "another file's mode was changed";
      EXPECT_EQ(ModeOf(dir.Child("q.old/a.exe")), 0u);
      if (stand == Stand::kALinkToAnotherFile) {
        std::string error;
        // TryLock first settles any mode still recorded for this path, so the check after it also
        // shows that settling did not go through the link.
        EXPECT_FALSE(next_start->TryLock(path, &error)) << "locked through the link";
        EXPECT_EQ(ModeOf(other), 0u);
      }
    }
    if (stand == Stand::kALinkToAnotherFile) {
      // The record was kept: once the file is back, a later start restores it.
      ASSERT_EQ(unlink(path.c_str()), 0);
      ASSERT_EQ(rmdir(dir.Child("q").c_str()), 0);
      ASSERT_EQ(rename(dir.Child("q.old").c_str(), dir.Child("q").c_str()), 0);
      EXPECT_TRUE(FileLocker::Create(state)->RecoverLeftovers().empty());
      EXPECT_EQ(ModeOf(path), 0640u);
    } else {
      // That record was settled: the old file is left as it is (the folder's
      // removal needs its immutable flag gone).
      std::string old = dir.Child("q.old/a.exe");
      // An ordinary user cannot open a file with mode 000, and the descriptor is then negative.
      // That is tolerated, since such a user normally could not have set the flag either.
      int fd = open(old.c_str(), O_RDONLY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) close(fd);
    }
  }
}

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
    // Waits until the child reports in, so the recovery below meets a lock already held and a mode
    // already taken.
    ASSERT_EQ(holder.ReadLine(std::chrono::seconds(10)), "ready");
    EXPECT_TRUE(FileLocker::Create(state)->RecoverLeftovers().empty());
    EXPECT_EQ(ModeOf(path), 0u) << "a live program's file was given back";
  }  // killed: now it is a crashed run
  // The same call that had to leave the file at 000 a moment ago must now bring back 0644, as the
  // holder is dead.
  EXPECT_TRUE(FileLocker::Create(state)->RecoverLeftovers().empty());
  EXPECT_EQ(ModeOf(path), 0644u);
}

TEST_F(FileLockTest, AMissingFileKeepsItsModeForALaterStart) {
  std::string state = dir_.Child(testing::Native("state2"));
  std::string path = dir_.WriteFile(testing::Native("usb/a.exe"), "MZ");
  chmod(path.c_str(), 0750);
  ASSERT_TRUE(RunFileProbe({"crash-lock", state, path}).allowed);
  std::string away = dir_.Child(testing::Native("usb-away"));
  // Hides the file from the next start, as an unplugged drive would, while its recorded path stays
  // the same.
  ASSERT_EQ(rename(dir_.Child(testing::Native("usb")).c_str(), away.c_str()), 0);

  auto second = FileLocker::Create(state);
  second->RecoverLeftovers();
  EXPECT_EQ(JournalFiles(state), 1u) << "the record moved into the running program's journal";
  ASSERT_EQ(rename(away.c_str(), dir_.Child(testing::Native("usb")).c_str()), 0);
  EXPECT_EQ(ModeOf(path), 0u);

  // Locked again by the running program, the file keeps its first mode.
  std::string error;
  // The file still has mode 000 here. Its recorded 0750 must win over that, or the unlock below
  // would faithfully give back 000.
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
  // TryLock has locked the bytes but left the mode alone; Commit first flushes the journal and
  // then takes 0644 down to 000.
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
