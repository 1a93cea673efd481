#include "lists/quarantine_locks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/paths.h"
#include "platform/filesystem.h"
#include "tests/support/file_modes.h"
#include "tests/support/file_probe.h"
#include "tests/support/native_path.h"
#include "tests/support/test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/path_rules.h"
#include "tests/support/child_process.h"
#endif

namespace zuvo {
namespace {

namespace fs = std::filesystem;

// Another spelling of the same path: letter case and separators under the
// Windows rules, redundant components under the POSIX ones.
std::string OtherSpelling(const std::string& path) {
#if defined(_WIN32)
  std::string out = path;
  for (char& c : out) {
    if (c == '\\')
      c = '/';
    else if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
#else
  return ParentPath(path) + "//./" + BaseName(path);
#endif
}

#if !defined(_WIN32)
using testing::ImmutableSet;
using testing::ModeOf;
#endif

class QuarantineLocksTest : public ::testing::Test {
 protected:
  static QuarantineLocks::Timing Quick() {
    QuarantineLocks::Timing t;
    t.retry_wait = std::chrono::milliseconds(5);
    return t;
  }

  QuarantineLocksTest()
      : log_(dir_.Child(testing::Native("Report.json"))),
        locks_(log_, platform::FileLocker::Create(dir_.Child(testing::Native("state"))), Quick()) {}

  std::vector<Json> Entries(const std::string& action) {
    std::vector<Json> out;
    for (const Json& e : log_.Entries()) {
      if (e["action"] == action) out.push_back(e);
    }
    return out;
  }

  std::vector<std::string> SortedKeys() {
    auto keys = locks_.Keys();
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  // A second handle on the file, as another program holding it.
  std::unique_ptr<platform::FileLock> HoldElsewhere(const std::string& path) {
    std::string error;
    auto lock = other_locker_->TryLock(path, &error);
    EXPECT_TRUE(lock) << error;
    return lock;
  }

  testing::TempDir dir_;
  EventLog log_;
  std::unique_ptr<platform::FileLocker> other_locker_ =
      platform::FileLocker::Create(dir_.Child(testing::Native("other")));
  QuarantineLocks locks_;
};

TEST_F(QuarantineLocksTest, EmptyFileIsLockedWithLengthOne) {
  std::string empty = dir_.WriteFile(testing::Native("empty.exe"), "");
  std::string full = dir_.WriteFile(testing::Native("full.exe"), "MZ1234");
  locks_.lock_file(empty, true);
  locks_.lock_file(full, true);
  EXPECT_EQ(locks_.LockedLength(empty), 1u);
  EXPECT_EQ(locks_.LockedLength(full), 6u);
}

TEST_F(QuarantineLocksTest, LockingTwiceKeepsOneLockAndLogsNothing) {
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  locks_.lock_file(path, true);
  locks_.lock_file(path, true);
  // Another spelling names the same file: not a second, conflicting handle.
  locks_.lock_file(OtherSpelling(path), true);
  EXPECT_EQ(locks_.Keys(), std::vector<std::string>{path});
  EXPECT_TRUE(Entries("lock_file").empty());
}

TEST_F(QuarantineLocksTest, ReleaseByAnotherSpellingFindsTheLock) {
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  locks_.lock_file(path, true);
  ASSERT_EQ(locks_.size(), 1u);
  locks_.lock_file(OtherSpelling(path), false);
  EXPECT_EQ(locks_.size(), 0u);
  // The file is free for any other handle again.
  EXPECT_TRUE(HoldElsewhere(path));
}

TEST_F(QuarantineLocksTest, ReleasingAFolderSparesItsNamesakeSibling) {
  std::string a = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  std::string b = dir_.WriteFile(testing::Native("q/sub/b.dll"), "MZ");
  std::string c = dir_.WriteFile(testing::Native("q2/c.exe"), "MZ");
  locks_.lock_file(dir_.Child(testing::Native("q")), true);
  locks_.lock_file(dir_.Child(testing::Native("q2")), true);
  std::vector<std::string> all = {a, b, c};
  std::sort(all.begin(), all.end());
  EXPECT_EQ(SortedKeys(), all);
  locks_.lock_file(dir_.Child(testing::Native("q")), false);
  EXPECT_EQ(locks_.Keys(), std::vector<std::string>{c});
  EXPECT_TRUE(locks_.IsLockedAtOrBelow(dir_.Child(testing::Native("q2"))));
  EXPECT_FALSE(locks_.IsLockedAtOrBelow(dir_.Child(testing::Native("q"))));
}

TEST_F(QuarantineLocksTest, TheEmptyPathNamesNothingNotTheCurrentFolder) {
  std::string path = dir_.WriteFile(testing::Native("a.exe"), "MZ");
  locks_.lock_file(path, true);
  fs::path before = fs::current_path();
  fs::current_path(platform::ToFsPath(dir_.path()));
  locks_.lock_file("", false);
  { QuarantineLocks::ScopedRelease nothing(locks_, ""); }
  bool below = locks_.IsLockedAtOrBelow("");
  fs::current_path(before);
  EXPECT_TRUE(locks_.IsLocked(path));
  EXPECT_FALSE(below);
}

TEST_F(QuarantineLocksTest, MissingPathsDoNothing) {
  locks_.lock_file(dir_.Child(testing::Native("missing.exe")), true);
  locks_.lock_file(dir_.Child(testing::Native("missing.exe")), false);
  locks_.lock_file("", true);
  EXPECT_EQ(locks_.size(), 0u);
  EXPECT_TRUE(log_.Entries().empty());
}

TEST_F(QuarantineLocksTest, AFileHeldElsewhereIsWarnedOnceAndRetriedQuietly) {
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  auto other = HoldElsewhere(path);
  locks_.lock_file(path, true);
  EXPECT_EQ(locks_.size(), 0u);
  auto warnings = Entries("lock_file");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["level"], "WARN");
  EXPECT_EQ(warnings[0]["source"], path);
  EXPECT_EQ(warnings[0]["success"], false);
  EXPECT_FALSE(warnings[0]["detail"].get<std::string>().empty());

  Json quarantine = Json::array({Json{{"file", path}, {"time", 1.0}}});
  locks_.RelockPass(quarantine);
  locks_.RelockPass(quarantine);
  EXPECT_EQ(Entries("lock_file").size(), 1u);
  EXPECT_EQ(locks_.size(), 0u);

  other.reset();
  locks_.RelockPass(quarantine);
  EXPECT_TRUE(locks_.IsLocked(path));
}

TEST_F(QuarantineLocksTest, AThousandFilesAtOnceEachFailureLoggedOnce) {
  // Every file operation under Wine costs milliseconds: fewer files there.
#if defined(_WIN32)
  const size_t count = 250;
#else
  const size_t count = 1000;
#endif
  std::vector<std::string> files;
  for (size_t i = 0; i < count; ++i) {
    files.push_back(dir_.WriteFile(
        testing::Native("big/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".exe"),
        "MZ"));
  }
  auto held1 = HoldElsewhere(files[17]);
  auto held2 = HoldElsewhere(files[count - 100]);
  locks_.lock_file(dir_.Child(testing::Native("big")), true);
  EXPECT_EQ(locks_.size(), count - 2);
  auto warnings = Entries("lock_file");
  ASSERT_EQ(warnings.size(), 2u);
  std::vector<std::string> sources = {warnings[0]["source"].get<std::string>(),
                                      warnings[1]["source"].get<std::string>()};
  std::sort(sources.begin(), sources.end());
  std::vector<std::string> expected = {files[17], files[count - 100]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sources, expected);

  Json quarantine =
      Json::array({Json{{"file", dir_.Child(testing::Native("big"))}, {"time", 1.0}}});
  locks_.RelockPass(quarantine);
  EXPECT_EQ(Entries("lock_file").size(), 2u);
  held1.reset();
  held2.reset();
  locks_.RelockPass(quarantine);
  EXPECT_EQ(locks_.size(), count);

  locks_.ReleaseAll();
  EXPECT_EQ(locks_.size(), 0u);
  for (const std::string& f : {files[0], files[count - 1]}) EXPECT_TRUE(HoldElsewhere(f));
}

TEST_F(QuarantineLocksTest, RelockPassLocksFilesThatAppearLater) {
  std::string folder = dir_.Child(testing::Native("q"));
  std::string missing = dir_.Child(testing::Native("late.exe"));
  Json quarantine =
      Json::array({Json{{"file", folder}, {"time", 1.0}}, Json{{"file", missing}, {"time", 1.0}},
                   "bare text entries are not relocked", Json{{"file", ""}}});
  dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  locks_.RelockPass(quarantine);
  EXPECT_EQ(locks_.size(), 1u);

  // Copied into the quarantined folder, and a missing file that shows up.
  std::string copied = dir_.WriteFile(testing::Native("q/copied.exe"), "MZ");
  dir_.WriteFile(testing::Native("late.exe"), "MZ");
  locks_.RelockPass(quarantine);
  EXPECT_TRUE(locks_.IsLocked(copied));
  EXPECT_TRUE(locks_.IsLocked(missing));
  EXPECT_EQ(locks_.size(), 3u);
  EXPECT_TRUE(Entries("lock_file").empty());
}

TEST_F(QuarantineLocksTest, ARenamedFolderKeepsItsFileLocked) {
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "old");
  locks_.lock_file(path, true);
#if defined(_WIN32)
  // Windows refuses to move a folder holding an open file; Wine moves it
  // but keeps reporting the handle's old name.
  GTEST_SKIP() << "folders holding open files stay in place";
#else
  chmod(path.c_str(), 0);  // as the lock left it, also without the immutable flag
  std::string moved = dir_.Child("moved/a.exe");
  ASSERT_EQ(rename(dir_.Child("q").c_str(), dir_.Child("moved").c_str()), 0);
  Json quarantine = Json::array({Json{{"file", path}, {"time", 1.0}}});
  locks_.RelockPass(quarantine);

  ASSERT_TRUE(locks_.IsLocked(path));
  EXPECT_EQ(locks_.LockedLength(path), 3u) << "still the file that was locked";
  auto where = locks_.Moved();
  ASSERT_EQ(where.size(), 1u);
  EXPECT_EQ(where[0].key, path);
  EXPECT_TRUE(fs::equivalent(where[0].now, moved)) << where[0].now;
  // Checked from another process: the moved file is neither readable nor
  // writable, and cannot be locked by anyone else.
  EXPECT_EQ(ModeOf(moved), 0u);
  auto read = testing::RunFileProbe({"--unprivileged", "read", moved});
  EXPECT_FALSE(read.allowed) << read.output;
  std::string error;
  EXPECT_FALSE(other_locker_->TryLock(moved, &error));

  // A new file at the listed path is another file: not locked in its place.
  std::string fresh = dir_.WriteFile("q/a.exe", "new content");
  locks_.RelockPass(quarantine);
  EXPECT_EQ(locks_.LockedLength(path), 3u);
  EXPECT_TRUE(HoldElsewhere(fresh));
  {
    // A reader of the listed path reaches the new file: the moved one stays locked.
    QuarantineLocks::ScopedRelease reading(locks_, path);
    EXPECT_FALSE(reading.released());
    EXPECT_TRUE(locks_.IsLocked(path));
  }
  EXPECT_EQ(ModeOf(moved), 0u);

  // Taken out of the quarantine by its listed path, the moved file is free.
  locks_.lock_file(path, false);
  EXPECT_EQ(locks_.size(), 0u);
  EXPECT_EQ(ModeOf(moved), 0644u);
  EXPECT_TRUE(testing::RunFileProbe({"--unprivileged", "read", moved}).allowed);
#endif
}

TEST_F(QuarantineLocksTest, AFileMovedWithinAQuarantinedFolderIsNotLockedTwice) {
  std::string folder = dir_.Child(testing::Native("q"));
  std::string path = dir_.WriteFile(testing::Native("q/in/a.exe"), "MZ");
  locks_.lock_file(folder, true);
#if defined(_WIN32)
  GTEST_SKIP() << "folders holding open files stay in place";
#else
  ASSERT_EQ(rename(dir_.Child("q/in").c_str(), dir_.Child("q/in2").c_str()), 0);
  locks_.RelockPass(Json::array({Json{{"file", folder}, {"time", 1.0}}}));
  // Found again under its new name, it is known as the file already held:
  // no second lock, and no warning about a lock that could not be taken.
  locks_.lock_file(folder, true);
  EXPECT_EQ(locks_.Keys(), std::vector<std::string>{path});
  ASSERT_EQ(locks_.Moved().size(), 1u);
  EXPECT_TRUE(fs::equivalent(locks_.Moved()[0].now, dir_.Child("q/in2/a.exe")));
  EXPECT_TRUE(Entries("lock_file").empty());
  // Releasing the folder releases it.
  locks_.lock_file(folder, false);
  EXPECT_EQ(locks_.size(), 0u);
  EXPECT_EQ(ModeOf(dir_.Child("q/in2/a.exe")), 0644u);
#endif
}

TEST_F(QuarantineLocksTest, QuarantiningALinkLocksNothing) {
  std::string target = dir_.WriteFile(testing::Native("outside/target.exe"), "MZ");
  std::error_code ec;
  fs::create_symlink(platform::ToFsPath(target),
                     platform::ToFsPath(dir_.Child(testing::Native("link.exe"))), ec);
  if (!ec) {
    fs::create_directory_symlink(platform::ToFsPath(dir_.Child(testing::Native("outside"))),
                                 platform::ToFsPath(dir_.Child(testing::Native("linked"))), ec);
  }
  if (ec) GTEST_SKIP() << "links cannot be made here: " << ec.message();
  const std::string links[] = {dir_.Child(testing::Native("link.exe")),
                               dir_.Child(testing::Native("linked")),
                               dir_.Child(testing::Native("linked/target.exe"))};
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    size_t before = Entries("lock_file").size();
    locks_.lock_file(link, true);
    EXPECT_EQ(locks_.size(), 0u);
    auto warnings = Entries("lock_file");
    ASSERT_EQ(warnings.size(), before + 1);
    EXPECT_EQ(warnings.back()["source"], link);
    EXPECT_NE(warnings.back()["detail"].get<std::string>().find("link"), std::string::npos);
  }
  locks_.RelockPass(Json::array({Json{{"file", links[0]}}, Json{{"file", links[1]}}}));
  EXPECT_EQ(locks_.size(), 0u);
  EXPECT_TRUE(HoldElsewhere(target));
#if !defined(_WIN32)
  EXPECT_EQ(ModeOf(target), 0644u);
#endif
}

#if !defined(_WIN32)
// The quarantined path's folder is swapped for one that leads, through a
// link, to a file of someone else's.
struct LinkSwap {
  const char* what;
  bool folder_entry;  // the folder is listed, not the file
};
const LinkSwap kLinkSwaps[] = {
    {"a folder holding a link of the same name", false},
    {"a link to another folder", true},
};

void SwapInLink(const testing::TempDir& dir, const LinkSwap& swap, const std::string& victim) {
  ASSERT_EQ(rename(dir.Child("q").c_str(), dir.Child("q.old").c_str()), 0);
  if (swap.folder_entry) {
    ASSERT_EQ(symlink(platform::NativePathRules::Parent(victim).c_str(), dir.Child("q").c_str()),
              0);
  } else {
    fs::create_directories(dir.Child("q"));
    ASSERT_EQ(symlink(victim.c_str(), dir.Child("q/a.exe").c_str()), 0);
  }
}

TEST_F(QuarantineLocksTest, ALinkSwappedInNeverTurnsTheLockOnAnotherFile) {
  for (const LinkSwap& swap : kLinkSwaps) {
    SCOPED_TRACE(swap.what);
    testing::TempDir dir;
    std::string path = dir.WriteFile("q/a.exe", "MZ");
    std::string victim = dir.WriteFile("system/a.exe", "root's own");
    chmod(victim.c_str(), 0644);
    std::string listed = swap.folder_entry ? dir.Child("q") : path;
    Json quarantine = Json::array({Json{{"file", listed}, {"time", 1.0}}});
    QuarantineLocks locks(log_, platform::FileLocker::Create(dir.Child("state")), Quick());
    locks.lock_file(listed, true);
    ASSERT_EQ(locks.size(), 1u);
    SwapInLink(dir, swap, victim);
    locks.RelockPass(quarantine);
    locks.RelockPass(quarantine);
    EXPECT_EQ(ModeOf(victim), 0644u);
    EXPECT_FALSE(ImmutableSet(victim));
    EXPECT_TRUE(HoldElsewhere(victim));
    EXPECT_EQ(ModeOf(dir.Child("q.old/a.exe")), 0u) << "the quarantined file itself stays locked";
  }
}

TEST_F(QuarantineLocksTest, ALinkSwappedInBeforeAKillIsLeftAloneAfterRestarts) {
  for (const LinkSwap& swap : kLinkSwaps) {
    SCOPED_TRACE(swap.what);
    testing::TempDir dir;
    std::string state = dir.Child("state");
    std::string path = dir.WriteFile("q/a.exe", "MZ");
    std::string victim = dir.WriteFile("system/a.exe", "root's own");
    chmod(victim.c_str(), 0644);
    std::string listed = swap.folder_entry ? dir.Child("q") : path;
    Json quarantine = Json::array({Json{{"file", listed}, {"time", 1.0}}});
    {
      testing::ChildProcess run({testing::FileProbeProgram(), "hold-lock", state, path}, {});
      ASSERT_EQ(run.ReadLine(std::chrono::seconds(10)), "ready");
      SwapInLink(dir, swap, victim);
    }  // killed
    for (int start = 0; start < 2; ++start) {
      QuarantineLocks locks(log_, platform::FileLocker::Create(state), Quick());
      locks.RecoverLeftovers();
      locks.RelockPass(quarantine);
      EXPECT_EQ(locks.size(), 0u);
      EXPECT_EQ(ModeOf(victim), 0644u);
      EXPECT_FALSE(ImmutableSet(victim));
    }
    // The moved file kept its record: back in place, the next start gives
    // its mode back.
    ASSERT_EQ(unlink(dir.Child(swap.folder_entry ? "q" : "q/a.exe").c_str()), 0);
    if (!swap.folder_entry) {
      ASSERT_EQ(rmdir(dir.Child("q").c_str()), 0);
    }
    ASSERT_EQ(rename(dir.Child("q.old").c_str(), dir.Child("q").c_str()), 0);
    QuarantineLocks(log_, platform::FileLocker::Create(state), Quick()).RecoverLeftovers();
    EXPECT_EQ(ModeOf(path), 0644u);
  }
}

// The quarantine outlasts the program: stripped after a clean exit and after
// a kill -9, still so at the next start while listed, given back only when
// the file leaves the list (or at a start that no longer lists it).
TEST_F(QuarantineLocksTest, AQuarantinedFileStaysStrippedWhileTheProgramIsClosed) {
  const bool immutable = geteuid() == 0;  // only root may set the flag
  for (bool killed : {false, true}) {
    for (bool still_listed : {true, false}) {
      SCOPED_TRACE(std::string(killed ? "killed" : "exited") +
                   (still_listed ? ", still listed" : ", unlisted meanwhile"));
      testing::TempDir dir;
      std::string state = dir.Child("state");
      std::string path = dir.WriteFile("q/a.exe", "MZ");
      chmod(path.c_str(), 0640);
      Json quarantine = Json::array({Json{{"file", path}, {"time", 1.0}}});
      if (killed) {
        testing::ChildProcess run({testing::FileProbeProgram(), "hold-lock", state, path}, {});
        ASSERT_EQ(run.ReadLine(std::chrono::seconds(10)), "ready");
      } else {
        QuarantineLocks run(log_, platform::FileLocker::Create(state), Quick());
        run.lock_file(path, true);
        ASSERT_TRUE(run.IsLocked(path));
        run.Shutdown();
      }
      EXPECT_EQ(ModeOf(path), 0u);
      EXPECT_EQ(ImmutableSet(path), immutable);
      EXPECT_FALSE(testing::RunFileProbe({"--unprivileged", "read", path}).allowed);

      QuarantineLocks next(log_, platform::FileLocker::Create(state), Quick());
      next.RecoverLeftovers(still_listed ? quarantine : Json::array());
      if (!still_listed) {
        EXPECT_EQ(ModeOf(path), 0640u);
        EXPECT_FALSE(ImmutableSet(path));
        continue;
      }
      EXPECT_EQ(ModeOf(path), 0u);
      EXPECT_EQ(ImmutableSet(path), immutable);
      next.RelockPass(quarantine);
      EXPECT_TRUE(next.IsLocked(path));
      EXPECT_EQ(ModeOf(path), 0u);
      EXPECT_EQ(ImmutableSet(path), immutable);
      next.lock_file(path, false);  // taken out of the quarantine
      EXPECT_EQ(ModeOf(path), 0640u);
      EXPECT_FALSE(ImmutableSet(path));
      EXPECT_TRUE(Entries("lock_file").empty());
    }
  }
}

// Taken out of the list before the next start could lock it again (the file
// was away, say): its mode comes back all the same.
TEST_F(QuarantineLocksTest, AFileLeftStrippedComesBackWhenUnlistedWithoutARelock) {
  std::string state = dir_.Child("state-unlisted");
  std::string path = dir_.WriteFile("q/b.exe", "MZ");
  chmod(path.c_str(), 0604);
  Json quarantine = Json::array({Json{{"file", dir_.Child("q")}, {"time", 1.0}}});
  {
    QuarantineLocks run(log_, platform::FileLocker::Create(state), Quick());
    run.lock_file(dir_.Child("q"), true);
    run.Shutdown();
  }
  QuarantineLocks next(log_, platform::FileLocker::Create(state), Quick());
  next.RecoverLeftovers(quarantine);
  EXPECT_EQ(ModeOf(path), 0u);
  next.lock_file(dir_.Child("q"), false);
  EXPECT_EQ(ModeOf(path), 0604u);
}

TEST_F(QuarantineLocksTest, AFolderTwoThousandLevelsDeepIsLocked) {
  // Made one level at a time beside the last: no path this long is ever
  // handed to the system whole.
  std::string file = dir_.Child("deep");
  ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
  int at = open(file.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < 2000 && at >= 0; ++level) {
    int next = mkdirat(at, "d", 0755) == 0 ? openat(at, "d", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    close(at);
    at = next;
    file += "/d";
  }
  ASSERT_GE(at, 0);
  int fd = openat(at, "a.exe", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  close(at);
  ASSERT_GE(fd, 0);
  close(fd);
  file += "/a.exe";
  locks_.lock_file(dir_.Child("deep"), true);
  EXPECT_TRUE(locks_.IsLocked(file));
  EXPECT_EQ(locks_.size(), 1u);
  EXPECT_TRUE(Entries("lock_file").empty());
  locks_.ReleaseAll();
}
#endif

TEST_F(QuarantineLocksTest, ScopedReleaseKeepsTheRelockPassAway) {
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ payload");
  Json quarantine = Json::array({Json{{"file", path}, {"time", 1.0}}});
  locks_.lock_file(path, true);
  {
    QuarantineLocks::ScopedRelease released(locks_, OtherSpelling(path));
    EXPECT_TRUE(released.released());
    EXPECT_FALSE(locks_.IsLocked(path));
    locks_.RelockPass(quarantine);
    locks_.lock_file(path, true);
    EXPECT_FALSE(locks_.IsLocked(path));
    EXPECT_EQ(CalcFileHash(path).has_value(), true);
  }
  EXPECT_TRUE(locks_.IsLocked(path));
}

TEST_F(QuarantineLocksTest, OverlappingReleasesRelockWhenTheLastReaderEnds) {
  std::string a = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  std::string b = dir_.WriteFile(testing::Native("q/b.exe"), "MZ");
  locks_.lock_file(dir_.Child(testing::Native("q")), true);
  auto folder =
      std::make_unique<QuarantineLocks::ScopedRelease>(locks_, dir_.Child(testing::Native("q")));
  auto file = std::make_unique<QuarantineLocks::ScopedRelease>(locks_, a);
  EXPECT_EQ(locks_.size(), 0u);
  folder.reset();
  EXPECT_TRUE(locks_.IsLocked(b));
  EXPECT_FALSE(locks_.IsLocked(a)) << "still being read";
  file.reset();
  EXPECT_TRUE(locks_.IsLocked(a));
}

TEST_F(QuarantineLocksTest, AReleaseDuringAReadCancelsTheRelock) {
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  locks_.lock_file(path, true);
  {
    QuarantineLocks::ScopedRelease released(locks_, path);
    locks_.lock_file(path, false);  // taken out of the quarantine meanwhile
  }
  EXPECT_FALSE(locks_.IsLocked(path));
}

TEST_F(QuarantineLocksTest, ALockAskedForDuringAReadIsTakenAfterIt) {
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  {
    QuarantineLocks::ScopedRelease reading(locks_, path);
    EXPECT_FALSE(reading.released());
    locks_.lock_file(path, true);  // quarantined while a scan reads it
    EXPECT_FALSE(locks_.IsLocked(path));
  }
  EXPECT_TRUE(locks_.IsLocked(path));
}

TEST_F(QuarantineLocksTest, DismissedReleaseDoesNotRelock) {
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  locks_.lock_file(path, true);
  {
    QuarantineLocks::ScopedRelease deleting(locks_, path);
    deleting.Dismiss();
  }
  EXPECT_FALSE(locks_.IsLocked(path));
}

}  // namespace
}  // namespace zuvo
