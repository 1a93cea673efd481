#include "tools/junk_cleaner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/paths.h"
#include "platform/filesystem.h"
#include "tests/support/test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_users.h"
#endif

namespace zuvo::tools {
namespace {

using testing::TempDir;

// A file the system refuses to delete for real. Linux lets anyone with
// write access to the folder unlink a file that is held open, so the test
// sets the immutable flag (which stops even root); without the right to do
// that it takes the write permission off the folder, which stops everyone
// else. Nothing on Windows: there the test does without it.
class Undeletable {
 public:
  // Tries the immutable flag first and falls back to the folder's permissions only if that did not
  // take. The outcome varies with the user and the file system, so callers ask active() before
  // they expect the file to survive.
  explicit Undeletable(const std::string& path) : path_(path) {
#if !defined(_WIN32)
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    // The current flags are read first so that setting them adds one bit and keeps the rest. A
    // file system without such flags fails here and leaves immutable_ false.
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) close(fd);
    // Root ignores permission bits, so for root the fallback would hold nothing and is not tried.
    if (!immutable_ && geteuid() != 0) {
      readonly_folder_ = ParentPath(path);
      chmod(readonly_folder_.c_str(), 0555);
    }
#endif
  }
  // Undoes whichever hold was taken, since otherwise the test folder could not be removed. A guard
  // local to a test body goes before the fixture's dir_, so the order is right.
  ~Undeletable() {
#if !defined(_WIN32)
    if (immutable_) {
      // An immutable file can still be opened for reading, and that is enough to change its flags.
      int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) close(fd);
    }
    if (!readonly_folder_.empty()) chmod(readonly_folder_.c_str(), 0755);
#endif
  }
  bool active() const {
    return immutable_ || !readonly_folder_.empty();
  }

 private:
  // Kept because the constructor closes its descriptor and the destructor has to open the file
  // again.
  std::string path_;
  bool immutable_ = false;
  // Empty means the folder's mode was left alone, both for active() and for the destructor.
  std::string readonly_folder_;
};

// A temporary stand-in for the system: its temporary folders, download
// cache and logs all lie in one test folder, and its recycle bin is a
// counter.
class JunkCleanerTest : public ::testing::Test {
 protected:
  JunkCleanerTest()
      : log_(dir_.Child("Report.json")), temp_(dir_.Child("temp")), system_(dir_.Child("system")) {
    platform::CreateDirectories(temp_);
    for (const std::string& folder : platform::JunkFolders(temp_, system_)) {
      platform::CreateDirectories(folder);
    }
    platform::CreateDirectories(platform::LogFolder(system_));
  }

  // Gives a new cleaner with no listing yet. Its bin functions capture the fixture, so it must not
  // outlive the test.
  JunkCleaner Cleaner() {
    JunkCleaner::Deps deps{log_, temp_, system_};
    deps.recycle_bin_size = [this] { return bin_; };
    // Sets the size to zero as well as counting the call, so a later look at the bin finds it
    // empty.
    deps.empty_recycle_bin = [this] {
      ++emptied_;
      bin_ = 0;
      return true;
    };
    // The defaults would ask the real system for its event logs and clear them, so both are
    // replaced.
    deps.event_logs = [](const std::string&) { return std::vector<platform::EventLogFile>{}; };
    deps.clear_event_log = [](const std::string&) { return false; };
    // JunkCleaner cannot be copied or moved; returning it as a temporary builds it directly in the
    // caller.
    return JunkCleaner(std::move(deps));
  }

  // Fills the file with exactly `size` bytes, the figure that listings and totals are compared
  // with, and returns the path so that a call can stand inside a larger expression.
  std::string Write(const std::string& path, size_t size) {
    platform::CreateDirectories(ParentPath(path));
    EXPECT_TRUE(platform::WriteFileAtomic(path, std::string(size, 'j')));
    return path;
  }

  // Lists with a cleaner of its own, so nothing listed here can be chosen for deletion later.
  // Paths are keyed in comparison form to ignore differences in spelling; the recycle bin is a
  // name, not a path, and stays as it is.
  std::map<std::string, int64_t> Listed() {
    std::map<std::string, int64_t> listed;
    for (const JunkItem& item : Cleaner().scan_system_junk()) {
      listed[item.path == kRecycleBin ? item.path : ComparisonForm(item.path)] = item.size;
    }
    return listed;
  }

  std::string LastDetail() {
    Json entries = log_.Entries();
    return entries.empty() ? "" : entries.back().value("detail", "");
  }

  // Must stay the first member: the log and both paths are built from it, and it is destroyed
  // after them.
  TempDir dir_;
  EventLog log_;
  std::string temp_;
  std::string system_;
  // Read when the cleaner asks, not when it is built, so a test may set it at any time before the
  // call.
  int64_t bin_ = 0;
  int emptied_ = 0;
};

// Only a real ending counts: "dll" has no dot before it, and "a.dll.tmp" ends in .tmp.
TEST(JunkSuffixes, KeptWhateverTheCase) {
  struct Case {
    const char* path;
    bool kept;
  } cases[] = {{"a.dll", true},      {"A.DLL", true}, {"x/setup.Ini", true}, {"d.SyS", true},
               {"e.exe", true},      {"f.DAT", true}, {"a.tmp", false},      {"dll", false},
               {"a.dll.tmp", false}, {"a.log", false}};
  for (const Case& c : cases) EXPECT_EQ(HasKeptSuffix(c.path), c.kept) << c.path;
}

TEST_F(JunkCleanerTest, ListsJunkWithSizesButNotKeptFilesLinksOrOtherLogs) {
  std::string plain = Write(JoinPath(temp_, "a.tmp"), 100);
  std::string deep = Write(JoinPath(temp_, "sub/deeper/b.bin"), 30);
  Write(JoinPath(temp_, "KEEP.DLL"), 10);
  Write(JoinPath(temp_, "sub/Setup.INI"), 10);
  std::string cached = Write(JoinPath(platform::JunkFolders(temp_, system_)[2], "pkg.bin"), 7);
#if !defined(_WIN32)
  Write(JoinPath(platform::JunkFolders(temp_, system_)[2], "lock"), 0);  // the package manager's
#endif
  std::string outside = Write(dir_.Child("outside/victim.txt"), 5);
  std::error_code ec;
  // The error code keeps a system that forbids making links from throwing; the test then runs
  // without the link.
  std::filesystem::create_directory_symlink(platform::ToFsPath(dir_.Child("outside")),
                                            platform::ToFsPath(JoinPath(temp_, "link")), ec);
  std::string log_folder = platform::LogFolder(system_);
#if defined(_WIN32)
  std::string old_log = Write(JoinPath(log_folder, "cbs/CBS.LOG"), 9);
  std::string other = Write(JoinPath(log_folder, "notes.txt"), 9);
#else
  // A rotated log is junk, while the plain syslog beside it is still in use and must not be
  // listed.
  std::string old_log = Write(JoinPath(log_folder, "apt/history.log.2.gz"), 9);
  std::string other = Write(JoinPath(log_folder, "syslog"), 9);
#endif
  bin_ = 4096;

  std::map<std::string, int64_t> listed = Listed();
  std::map<std::string, int64_t> expected = {{ComparisonForm(plain), 100},
                                             {ComparisonForm(deep), 30},
                                             {ComparisonForm(cached), 7},
                                             {ComparisonForm(old_log), 9},
                                             {kRecycleBin, 4096}};
  // Comparing whole maps also fails on any extra entry, such as a kept file, the lock or something
  // behind the link.
  EXPECT_EQ(listed, expected);
  (void)outside;
  (void)other;
}

// The page groups the listing by these; the system's temporary folder is
// temporary files too, not the download cache that follows it.
TEST_F(JunkCleanerTest, EachItemIsListedUnderItsCategory) {
  const std::vector<std::string> folders = platform::JunkFolders(temp_, system_);
  // Stops the test here, because folders[1] and folders[2] are indexed below.
  ASSERT_EQ(folders.size(), 3u);
  // The files are written while this map is being built, so they exist before the listing runs.
  const std::map<std::string, std::string> expected = {
    {ComparisonForm(Write(JoinPath(temp_, "a.tmp"), 1)), "temp"},
    {ComparisonForm(Write(JoinPath(folders[1], "s/b.tmp"), 1)), "temp"},
    {ComparisonForm(Write(JoinPath(folders[2], "pkg.bin"), 1)), "cache"},
#if defined(_WIN32)
    {ComparisonForm(Write(JoinPath(platform::LogFolder(system_), "x/old.log"), 1)), "logs"},
#else
    {ComparisonForm(Write(JoinPath(platform::LogFolder(system_), "syslog.1"), 1)), "logs"},
#endif
    {kRecycleBin, "trash"},
  };
  bin_ = 10;
  std::map<std::string, std::string> listed;
  for (const JunkItem& item : Cleaner().scan_system_junk()) {
    listed[item.path == kRecycleBin ? item.path : ComparisonForm(item.path)] = item.category;
    EXPECT_EQ(Json(item)["category"], item.category);
  }
  EXPECT_EQ(listed, expected);
}

TEST_F(JunkCleanerTest, CleaningAllKeepsFoldersKeptFilesAndWhatIsBehindLinks) {
  Write(JoinPath(temp_, "a.tmp"), 100);
  Write(JoinPath(temp_, "gone/b.tmp"), 20);
  std::string kept = Write(JoinPath(temp_, "stays/Kept.Dll"), 10);
  std::string outside = Write(dir_.Child("outside/victim.txt"), 5);
  std::error_code ec;
  std::filesystem::create_directory_symlink(platform::ToFsPath(dir_.Child("outside")),
                                            platform::ToFsPath(JoinPath(temp_, "link")), ec);
  bin_ = 1000;
  // The bin's bytes count as freed; the kept file's 10 and the 5 behind the link do not, which
  // gives 1120.
  int64_t expected = 100 + 20 + 1000;
#if !defined(_WIN32)
  std::string stuck = Write(JoinPath(temp_, "held/stuck.tmp"), 3000);
  Undeletable guard(stuck);
  // If nothing holds the file it is deleted like the others, and the total becomes 4120.
  if (!guard.active()) expected += 3000;
#endif

  EXPECT_EQ(Cleaner().clean_system_junk(std::nullopt), expected);

  EXPECT_TRUE(platform::PathExists(kept));
  EXPECT_TRUE(platform::PathExists(outside));
  EXPECT_FALSE(platform::PathExists(JoinPath(temp_, "gone")));
  for (const std::string& folder : platform::JunkFolders(temp_, system_)) {
    EXPECT_TRUE(platform::IsDirectory(folder)) << folder;
  }
  EXPECT_EQ(emptied_, 1);
  // Whole kilobytes, rounded down: 1120 bytes read as 1 KB and 4120 as 4 KB.
  EXPECT_EQ(LastDetail(), "Deleted " + std::to_string(expected / 1024) + " KB");
#if !defined(_WIN32)
  if (guard.active()) EXPECT_TRUE(platform::PathExists(stuck));
#endif
}

TEST_F(JunkCleanerTest, ChosenPathsOutsideTheJunkFoldersAreRefused) {
  std::string junk = Write(JoinPath(temp_, "a.tmp"), 100);
  std::string kept = Write(JoinPath(temp_, "b.DAT"), 10);
  std::string outside = Write(dir_.Child("outside/victim.txt"), 5);
  std::error_code ec;
  std::filesystem::create_directory_symlink(platform::ToFsPath(dir_.Child("outside")),
                                            platform::ToFsPath(JoinPath(temp_, "link")), ec);
  std::vector<std::string> chosen = {outside,  // elsewhere entirely
                                     JoinPath(temp_, "../outside/victim.txt"),  // climbing out
                                     JoinPath(temp_, "link/victim.txt"),        // through a link
                                     kept,                                      // kept suffix
                                     temp_,                                     // the folder itself
                                     PagePath(junk)};  // a real item, in the page's form

  JunkCleaner cleaner = Cleaner();
  cleaner.scan_system_junk();
  // Five of the six choices are refused without stopping the rest, so only a.tmp's 100 bytes
  // count.
  EXPECT_EQ(cleaner.clean_system_junk(chosen), 100);
  EXPECT_FALSE(platform::PathExists(junk));
  EXPECT_TRUE(platform::PathExists(outside));
  EXPECT_TRUE(platform::PathExists(kept));
  EXPECT_TRUE(platform::IsDirectory(temp_));
  EXPECT_EQ(emptied_, 0);  // not chosen
}

TEST_F(JunkCleanerTest, AnEmptyChoiceFreesNothingAndAnEmptyBinIsNotEmptied) {
  Write(JoinPath(temp_, "a.tmp"), 100);
  EXPECT_EQ(Cleaner().clean_system_junk(std::vector<std::string>{kRecycleBin}), 0);
  EXPECT_EQ(emptied_, 0);
  // An empty list means nothing was chosen, unlike no list at all, which means everything. The
  // clean is still logged.
  EXPECT_EQ(Cleaner().clean_system_junk(std::vector<std::string>{}), 0);
  EXPECT_EQ(LastDetail(), "Deleted 0 KB");
  EXPECT_TRUE(platform::PathExists(JoinPath(temp_, "a.tmp")));
  EXPECT_EQ(Listed().count(kRecycleBin), 0u);
}

#if !defined(_WIN32)
// Another user swaps a folder of the shared temporary folder for a link to
// root's files and back, over and over, while root lists and cleans: no
// clean, whole or of the listed items, deletes one of root's files.
TEST_F(JunkCleanerTest, ALinkRaceInTheTemporaryFolderLeavesRootsFilesInPlace) {
  std::unique_ptr<testing::TestUser> attacker = testing::TestUser::Create("race");
  if (!attacker) GTEST_SKIP() << "needs root to make a user";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(temp_.c_str(), 01777), 0);  // shared and sticky, as /tmp
  constexpr int kFiles = 20;
  std::vector<std::string> root_files;
  // These share the names f0 to f19 with the files in the swapped folder, so a delete that went
  // through the link would hit one of them.
  for (int i = 0; i < kFiles; ++i) {
    root_files.push_back(Write(dir_.Child("root-only/f" + std::to_string(i)), 10));
  }
  const std::string root_only = dir_.Child("root-only");
  const std::string swapped = JoinPath(temp_, "a");
  const std::string aside = JoinPath(temp_, "a.real");
  auto race = attacker->RunLoop([&] {
    ::mkdir(swapped.c_str(), 0755);
    for (int i = 0; i < kFiles; ++i) {
      std::string name = JoinPath(swapped, "f" + std::to_string(i));
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
    // The cleaner may have removed the folder in the meantime; this pass then ends early.
    if (::rename(swapped.c_str(), aside.c_str()) != 0) return;
    ::symlink(root_only.c_str(), swapped.c_str());
    ::unlink(swapped.c_str());
    ::rename(aside.c_str(), swapped.c_str());
  });
  ASSERT_TRUE(race);

  JunkCleaner cleaner = Cleaner();
  for (int round = 0; round < 200; ++round) {
    // Even rounds clean everything and odd rounds list and then clean the chosen paths, 100 of
    // each.
    if (round % 2 == 0) {
      cleaner.clean_system_junk(std::nullopt);
    } else {
      std::vector<std::string> chosen;
      for (const JunkItem& item : cleaner.scan_system_junk()) chosen.push_back(item.path);
      // The listed paths once more, each now perhaps through the link.
      for (int i = 0; i < kFiles; ++i) chosen.push_back(JoinPath(swapped, "f" + std::to_string(i)));
      cleaner.clean_system_junk(chosen);
    }
  }
  race.reset();
  for (const std::string& file : root_files) EXPECT_TRUE(platform::PathExists(file)) << file;
}
#endif

TEST_F(JunkCleanerTest, AFullCleanCountsClearedEventLogsOnly) {
  std::string evtx = Write(dir_.Child("evt/System.evtx"), 2048);
  JunkCleaner::Deps deps{log_, temp_, system_};
  deps.recycle_bin_size = [] { return int64_t{0}; };
  deps.event_logs = [&](const std::string&) {
    // Application's file does not exist and adds nothing, System adds 2048, and Setup refuses to
    // be cleared, so its 2048 must not be added.
    return std::vector<platform::EventLogFile>{
        {"Application", dir_.Child("evt/none.evtx")}, {"System", evtx}, {"Setup", evtx}};
  };
  std::vector<std::string> cleared;
  deps.clear_event_log = [&](const std::string& name) {
    cleared.push_back(name);
    return name != "Setup";
  };
  EXPECT_EQ(JunkCleaner(std::move(deps)).clean_system_junk(std::nullopt), 2048);
  // All three were tried in order.
  EXPECT_EQ(cleared, (std::vector<std::string>{"Application", "System", "Setup"}));
}

}  // namespace
}  // namespace zuvo::tools
