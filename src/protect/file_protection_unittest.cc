#include "protect/file_protection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"
#include "tests/support/test_support.h"
#include "tests/support/wine.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include "platform/command.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/test_user.h"
#endif

namespace zuvo::protect {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;

constexpr char kDetect[] = "ZUVO-TEST-DETECT";
constexpr char kFail[] = "ZUVO-TEST-ERROR";
constexpr char kSlow[] = "ZUVO-TEST-SLOW";  // judged for 1.5 s

// The open guard judges a file through its descriptor's name.
bool ViaDescriptor(const std::string& path) {
  return path.rfind("/proc/self/fd/", 0) == 0;
}
std::string ReadLink(const std::string& path) {
  std::error_code error;
  return fs::read_symlink(path, error).string();
}

std::string N(const std::string& path) {
  return NormPath(path, false).value_or(path);
}

// Renames, waiting a little while a verdict still has the file open (Windows
// refuses to rename an open file).
void Move(const std::string& from, const std::string& to) {
  std::error_code error;
  for (int i = 0; i < 100; ++i) {
    fs::rename(platform::ToFsPath(from), platform::ToFsPath(to), error);
    if (!error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FAIL() << "cannot rename " << from << ": " << error.message();
}

class FileProtectionTest : public ::testing::Test {
 protected:
  FileProtectionTest()
      : log_(dir_.Child("Report.json")), config_(log_, dir_.Child("Config.json")), pool_(8) {
    config_.Load();
    config_.Put("document_switch", true);
    config_.Put("suffix_switch", true);
    config_.Put("suffix", Json::array({".exe", ".dll"}));
    profile_ = dir_.Child("profile");
    platform::CreateDirectories(profile_);
    platform::CreateDirectories(dir_.Child("outside"));
    temp_ = Profile("AppData/Local/Temp");
    platform::CreateDirectories(temp_);
    options_.watch.allow_fanotify = false;  // one test asks for it
    options_.hold_opens = false;            // marks only on a mount of the test's own
    log_.SetBlockNotify([this](const Json& entry) {
      std::lock_guard lock(mutex_);
      blocked_.push_back(entry["source"].get<std::string>());
      changed_.notify_all();
    });
  }
  ~FileProtectionTest() override {
    protection_.reset();
    pool_.Stop();
  }

  std::string Profile(const std::string& name) const {
    return platform::NativePathRules::Join(profile_, name);
  }

  FileProtection::Deps MakeDeps() {
    return {
        .config = config_,
        .log = log_,
        .pool = pool_,
        .path_user = profile_,
        .path_temp = temp_,
        .safe_scan_engine =
            [this](const std::string& path) {
              std::string content = platform::ReadFileText(path).value_or("");
              if (content.find(kSlow) != std::string::npos) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
              }
              std::lock_guard lock(mutex_);
              judged_.push_back(ViaDescriptor(path) ? ReadLink(path) : path);
              changed_.notify_all();
              if (content.find(kFail) != std::string::npos) return engine::Verdict::Error("broken");
              if (content.find(kDetect) != std::string::npos) return engine::Verdict::Detected("T");
              return engine::Verdict::Clean();
            },
        .is_in_whitelist =
            [this](const std::string& path) { return path.rfind(N(Profile("white")), 0) == 0; },
        .cloud_check =
            [this](const std::string& path) {
              std::lock_guard lock(mutex_);
              clouded_.push_back(path);
            },
        .is_quarantined =
            [this](const std::string& path) {
              std::lock_guard lock(mutex_);
              return quarantined_.count(path) > 0;
            },
        .quarantine_add =
            [this](const std::string& path, const platform::FileIdentity&, const std::string&,
                   std::string* error) {
              std::lock_guard lock(mutex_);
              adds_.push_back(path);
              changed_.notify_all();
              if (path.find("unlockable") != std::string::npos) {
                *error = "Text file busy";
                return -1;
              }
              return quarantined_.insert(path).second ? 1 : 0;
            },
    };
  }

  void StartProtection() {
    protection_ = std::make_unique<FileProtection>(MakeDeps(), options_);
    ASSERT_TRUE(protection_->Start());
  }

  int Judged(const std::string& path) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(judged_.begin(), judged_.end(), N(path)));
  }
  // Waits (generously) until `path` has been judged `times` times.
  bool WaitJudged(const std::string& path, int times = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::count(judged_.begin(), judged_.end(), N(path)) >= times;
    });
  }
  // Waits until `path` is quarantined and its block entry written (the log
  // tells of a block just before it stores the entry).
  bool WaitBlocked(const std::string& path) {
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::count(blocked_.begin(), blocked_.end(), N(path)) > 0;
          })) {
        return false;
      }
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const Json& entry : Entries("BLOCK", "File Block")) {
        if (entry["source"] == N(path)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Writes a plain file and waits for its verdict: every change the watch
  // saw before it has been looked at by then.
  void Sync() {
    std::string marker = dir_.WriteFile("profile/sync" + std::to_string(syncs_++) + ".exe", "x");
    ASSERT_TRUE(WaitJudged(marker));
  }

  std::vector<Json> Entries(const std::string& level, const std::string& action) const {
    std::vector<Json> out;
    for (const Json& entry : log_.Entries()) {
      if (entry["level"] == level && entry["action"] == action) out.push_back(entry);
    }
    return out;
  }

  zuvo::testing::TempDir dir_;
  EventLog log_;
  ConfigStore config_;
  WorkerPool pool_;
  std::string profile_;
  std::string temp_;
  FileProtection::Options options_;
  std::unique_ptr<FileProtection> protection_;
  int syncs_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> judged_;
  std::vector<std::string> clouded_;
  std::vector<std::string> adds_;
  std::vector<std::string> blocked_;
  std::set<std::string> quarantined_;
};

TEST_F(FileProtectionTest, QuarantinesADetectedFileInANewFolderOnce) {
  StartProtection();
  EXPECT_EQ(protection_->source(), platform::ChangeWatch::Open(profile_, options_.watch)->source());
  ASSERT_EQ(Entries("INFO", "File Protection").size(), 1u);

  // Written the moment the folders exist, likely before their watch.
  std::string bad = dir_.WriteFile("profile/new/deeper/bad.exe", std::string("MZ") + kDetect);
  ASSERT_TRUE(WaitBlocked(bad));
  std::string hash = *CalcFileHash(N(bad));
  // Another change of the quarantined file finds it in the lock table.
  { std::ofstream(platform::ToFsPath(bad), std::ios::app) << "more"; }
  Sync();

  auto blocks = Entries("BLOCK", "File Block");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["source"], N(bad));
  EXPECT_EQ(blocks[0]["hash"], hash);
  // (Two changes of the new file may be judged at once: the add itself
  // keeps to one entry.)
  std::lock_guard lock(mutex_);
  EXPECT_THAT(clouded_, Contains(N(bad)));
}

TEST_F(FileProtectionTest, FindsFilesOfAFolderTreeMovedIn) {
  std::string a = dir_.WriteFile("outside/tree/a.exe", "clean");
  std::string b = dir_.WriteFile("outside/tree/sub/deep/b.dll", kDetect);
  StartProtection();
  fs::rename(platform::ToFsPath(dir_.Child("outside/tree")), platform::ToFsPath(Profile("tree")));
  EXPECT_TRUE(WaitJudged(Profile("tree/a.exe")));
  EXPECT_TRUE(WaitBlocked(Profile("tree/sub/deep/b.dll")));
  // And the moved folders are watched under their new names (Wine's
  // subtree watch reports nothing from a folder that was already there when
  // it began, and a moved-in folder counts as one).
  if (zuvo::testing::RunningUnderWine()) return;
  std::string c = dir_.WriteFile("profile/tree/sub/deep/c.exe", "x");
  EXPECT_TRUE(WaitJudged(c));
}

TEST_F(FileProtectionTest, AnErrorIsNeitherBlockedNorClean) {
  StartProtection();
  std::string broken = dir_.WriteFile("profile/broken.exe", kFail);
  ASSERT_TRUE(WaitJudged(broken));
  Sync();
  EXPECT_TRUE(Entries("BLOCK", "File Block").empty());
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(adds_.empty());
  EXPECT_THAT(clouded_, Contains(N(broken))) << "queued whatever the verdict";
}

// A detected file whose hash cannot be read any more (gone, or changed
// into something unreadable, right after its verdict) is still quarantined
// and blocked; only the hash is left out of the entry.
TEST_F(FileProtectionTest, ADetectionWhoseHashFailsIsStillQuarantinedAndLogged) {
  FileProtection::Deps deps = MakeDeps();
  deps.safe_scan_engine = [judge = deps.safe_scan_engine](const std::string& path) {
    engine::Verdict verdict = judge(path);
    if (verdict.detected()) platform::RemoveFile(path);
    return verdict;
  };
  protection_ = std::make_unique<FileProtection>(std::move(deps), options_);
  ASSERT_TRUE(protection_->Start());
  std::string bad = dir_.WriteFile("profile/vanishing.exe", kDetect);
  ASSERT_TRUE(WaitBlocked(bad));
  auto blocks = Entries("BLOCK", "File Block");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_FALSE(blocks[0].contains("hash") && !blocks[0]["hash"].is_null());
  std::lock_guard lock(mutex_);
  EXPECT_THAT(adds_, Contains(N(bad)));
}

// A failure on the watch thread itself is logged and the watch goes on,
// instead of ending the program.
TEST_F(FileProtectionTest, AFailureOfTheWatchThreadIsLoggedAndTheWatchGoesOn) {
  std::atomic<int> waits{0};
  options_.before_wait = [&] {
    if (waits++ == 1) throw std::runtime_error("watch thread failed");
  };
  StartProtection();
  Sync();
  std::string bad = dir_.WriteFile("profile/after.exe", kDetect);
  EXPECT_TRUE(WaitBlocked(bad));
  EXPECT_TRUE(protection_->running());
  auto warnings = Entries("WARN", "protect_file_thread");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["detail"], "watch thread failed");
}

TEST_F(FileProtectionTest, AnEmptyFileIsJudgedOnceItHasContent) {
  std::string empty = dir_.WriteFile("profile/late.exe", "");
  protection_ = std::make_unique<FileProtection>(MakeDeps(), options_);
  protection_->HandleNewFile(N(empty));  // tries for half a second, then gives up
  EXPECT_EQ(Judged(empty), 0);
  std::string missing = N(Profile("missing.exe"));
  protection_->HandleNewFile(missing);
  EXPECT_EQ(Judged(missing), 0);

  ASSERT_TRUE(protection_->Start());
  dir_.WriteFile("profile/later.exe", "");  // queued while empty, dropped
  Sync();
  std::string later = dir_.WriteFile("profile/later.exe", kDetect);
  ASSERT_TRUE(WaitBlocked(later));
  EXPECT_EQ(Entries("BLOCK", "File Block").size(), 1u);
}

TEST_F(FileProtectionTest, WhitelistTempAndSuffixRules) {
  struct Case {
    const char* name;
    bool suffix_switch;
    bool judged;
  };
  const Case cases[] = {
      {"white/a.exe", true, false},
      {"white/deep/b.exe", false, false},
      {"AppData/Local/Temp/_MEI12345/x.dll", true, false},
      {"AppData/Local/Temp/_mei9/x.exe", false, false},
      {"AppData/Local/Temp/other/x.dll", true, true},
      {"AppData/Local/Temp/y_MEI1/x.dll", true, true},
      {"doc.docx", true, false},
      {"noext", true, false},
      {"PROG.EXE", true, true},
      {"doc2.docx", false, true},
      {"prog2.exe", false, true},
  };
  if (zuvo::testing::RunningUnderWine()) {
    // Wine's subtree watch reports nothing from folders that were there
    // before the watch began (Windows does).
    GTEST_SKIP() << "Wine reports no changes in existing subfolders";
  }
  // The folders are there first: these are the rules, not new folders.
  for (const Case& c : cases) {
    platform::CreateDirectories(platform::NativePathRules::Parent(Profile(c.name)));
  }
  StartProtection();
  for (const Case& c : cases) {
    config_.Put("suffix_switch", c.suffix_switch);
    dir_.WriteFile("profile/" + std::string(c.name), "x");
    Sync();  // the switch is read when the change is looked at
  }
  for (const Case& c : cases) {
    EXPECT_EQ(Judged(Profile(c.name)) > 0, c.judged) << c.name;
  }
}

#if !defined(_WIN32)
// Only the profile user's own files are locked, a link is never judged
// through, and a file that cannot be locked is reported, not blocked.
TEST_F(FileProtectionTest, LocksOnlyTheProfileUsersOwnFilesNeverThroughALink) {
  std::optional<zuvo::testing::TestUser> user = zuvo::testing::TestUser::Create("fileprot");
  const uid_t owner = user ? user->uid() : geteuid();
  const gid_t group = user ? user->gid() : getegid();
  ASSERT_EQ(chown(profile_.c_str(), owner, group), 0);
  std::string root_file = dir_.WriteFile("outside/roots.exe", kDetect);
  chmod(root_file.c_str(), 0666);
  std::string target = dir_.WriteFile("outside/target.exe", kDetect);
  StartProtection();

  // Made outside, owned by the profile's user, then moved in.
  auto move_in_own = [&](const std::string& name) {
    std::string made = dir_.WriteFile("outside/" + name, std::string("MZ") + kDetect);
    ASSERT_EQ(chown(made.c_str(), owner, group), 0);
    Move(made, Profile(name));
  };
  move_in_own("own.exe");
  ASSERT_TRUE(WaitBlocked(Profile("own.exe")));

  ASSERT_EQ(symlink(target.c_str(), dir_.Child("outside/link.exe").c_str()), 0);
  Move(dir_.Child("outside/link.exe"), Profile("link.exe"));

  move_in_own("unlockable.exe");
  ASSERT_TRUE(WaitJudged(Profile("unlockable.exe")));

  if (user) {
    // Root's file, reached through a hard link in the profile and written.
    ASSERT_EQ(link(root_file.c_str(), Profile("hard.exe").c_str()), 0);
    { std::ofstream(Profile("hard.exe"), std::ios::app) << "more"; }
    ASSERT_TRUE(WaitJudged(Profile("hard.exe")));
  }
  Sync();

  EXPECT_EQ(Judged(Profile("link.exe")), 0) << "judged through the link";
  EXPECT_EQ(Judged(target), 0);
  // The warnings follow the verdicts (after the attempt to lock).
  std::vector<std::string> warnings;
  for (int i = 0; i < 1000; ++i) {
    warnings.clear();
    for (const Json& entry : Entries("WARN", "protect_file")) {
      warnings.push_back(entry["source"].get<std::string>());
    }
    size_t expected = user ? 2 : 1;
    if (warnings.size() >= expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(warnings, Contains(N(Profile("unlockable.exe"))));
  auto blocks = Entries("BLOCK", "File Block");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["source"], N(Profile("own.exe")));
  std::lock_guard lock(mutex_);
  EXPECT_THAT(adds_, Not(Contains(N(Profile("link.exe")))));
  if (user) {
    EXPECT_THAT(warnings, Contains(N(Profile("hard.exe"))));
    EXPECT_THAT(adds_, Not(Contains(N(Profile("hard.exe"))))) << "another user's file was locked";
    struct stat st {};
    ASSERT_EQ(stat(root_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
  }
}
#endif

#if !defined(_WIN32)
bool ChildReads(const std::string& path) {
  platform::CommandResult r = platform::RunCommand({"/bin/cat", path});
  return r.started && r.exit_code == 0;
}

// Opens of a file with no verdict since its last change wait for it: a
// detected file cannot be run or read between its close and its quarantine,
// however it came into the profile; a clean one runs, and once the guard
// goes nothing is held.
TEST_F(FileProtectionTest, ADetectedFileCannotBeRunOrReadBeforeItsVerdict) {
  zuvo::testing::ScratchMount mount;
  if (mount.path().empty()) GTEST_SKIP() << "needs root to mount a tmpfs of its own";
  profile_ = mount.path() + "/profile";
  temp_ = profile_ + "/tmp";
  platform::CreateDirectories(temp_);
  platform::CreateDirectories(mount.path() + "/outside");
  options_.watch.allow_fanotify = true;
  options_.hold_opens = true;
  StartProtection();
  ASSERT_TRUE(protection_->holding_opens());
  config_.Put("suffix_switch", false);  // scripts too

  // Written and run at once, 20 times over: never runs, never read.
  const std::string ran = mount.path() + "/outside/ran";
  const std::string script =
      "for i in $(seq 20); do f=" + profile_ + "/run$i.sh; printf '#!/bin/sh\necho ran >> " + ran +
      "\n# " + kDetect +
      "\n' > $f; chmod +x $f; $f 2>/dev/null; cat $f >/dev/null 2>&1 && echo read >> " + ran +
      "; done; exit 0";
  platform::CommandResult runs = platform::RunCommand({"/bin/sh", "-c", script});
  ASSERT_TRUE(runs.started);
  EXPECT_FALSE(platform::PathExists(ran)) << *platform::ReadFileText(ran);
  EXPECT_TRUE(WaitBlocked(profile_ + "/run20.sh")) << "a denied file is quarantined";

  // Other ways in, each judged when its content is opened.
  std::string linked_from = mount.path() + "/outside/linked.exe";
  { std::ofstream(linked_from) << kDetect; }
  ASSERT_EQ(link(linked_from.c_str(), (profile_ + "/hard.exe").c_str()), 0);

  int tmp = open(profile_.c_str(), O_TMPFILE | O_RDWR, 0644);
  ASSERT_GE(tmp, 0);
  ASSERT_EQ(write(tmp, kDetect, sizeof kDetect - 1), static_cast<ssize_t>(sizeof kDetect - 1));
  std::string self = "/proc/self/fd/" + std::to_string(tmp);
  ASSERT_EQ(linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (profile_ + "/tmpfile.exe").c_str(),
                   AT_SYMLINK_FOLLOW),
            0);
  close(tmp);

  int kept = open((profile_ + "/kept.exe").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(kept, 0);
  ASSERT_EQ(write(kept, kDetect, sizeof kDetect - 1), static_cast<ssize_t>(sizeof kDetect - 1));

  std::string clean = profile_ + "/clean.exe";
  { std::ofstream(clean) << "MZ clean"; }

  for (const char* name : {"hard.exe", "tmpfile.exe", "kept.exe"}) {
    EXPECT_FALSE(ChildReads(profile_ + "/" + name)) << name;
  }
  EXPECT_TRUE(ChildReads(linked_from)) << "outside the profile nothing waits";
  EXPECT_TRUE(ChildReads(clean));
  EXPECT_TRUE(ChildReads(clean)) << "again, now from the kernel's ignore mark";
  close(kept);

  protection_->Stop();
  EXPECT_TRUE(ChildReads(profile_ + "/hard.exe")) << "the marks outlived the protection";
}
#endif

#if !defined(_WIN32)
// Readers crowding one file whose verdict is slow wait for that one
// verdict: the file is judged once, every reader is answered, and a
// detected file read meanwhile is still refused.
TEST_F(FileProtectionTest, ACrowdOfReadersWaitsForOneVerdict) {
  zuvo::testing::ScratchMount mount;
  if (mount.path().empty()) GTEST_SKIP() << "needs root to mount a tmpfs of its own";
  profile_ = mount.path() + "/profile";
  temp_ = profile_ + "/tmp";
  platform::CreateDirectories(temp_);
  options_.watch.allow_fanotify = true;
  options_.hold_opens = true;
  StartProtection();
  ASSERT_TRUE(protection_->holding_opens());
  // Moved in from outside the profile: nothing judges them before a read.
  std::string staged = mount.path() + "/staged.exe";
  { std::ofstream(staged) << "MZ " << kSlow; }
  Move(staged, profile_ + "/slow.exe");
  ASSERT_TRUE(WaitJudged(profile_ + "/slow.exe"));  // the watch's own verdict
  // Changed again: its verdict is gone, the next reads ask.
  { std::ofstream(profile_ + "/slow.exe", std::ios::app) << " "; }
  std::string bad = mount.path() + "/bad.exe";
  { std::ofstream(bad) << kDetect; }
  int before = Judged(profile_ + "/slow.exe");
  std::string crowd;
  for (int i = 0; i < 16; ++i) crowd += "cat " + profile_ + "/slow.exe >/dev/null & ";
  crowd += "sleep 0.2; mv " + bad + " " + profile_ + "/bad.exe; cat " + profile_ +
           "/bad.exe > /dev/null && echo read; wait";
  platform::CommandResult r = platform::RunCommand({"/bin/sh", "-c", crowd});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.output.find("read"), std::string::npos) << "a detected file was read";
  ASSERT_TRUE(WaitJudged(profile_ + "/slow.exe", before + 1));
  EXPECT_LE(Judged(profile_ + "/slow.exe") - before, 3) << "judged for each reader";
}
#endif

TEST_F(FileProtectionTest, RenamedInQueuesDeletedDoesNot) {
  StartProtection();
  std::string kept = dir_.WriteFile("profile/kept.exe", "x");
  ASSERT_TRUE(WaitJudged(kept));
  Move(kept, Profile("renamed.exe"));
  std::string outside = dir_.WriteFile("outside/in.exe", "x");
  fs::rename(platform::ToFsPath(outside), platform::ToFsPath(Profile("in.exe")));
  ASSERT_TRUE(WaitJudged(Profile("renamed.exe")));
  ASSERT_TRUE(WaitJudged(Profile("in.exe")));
  Sync();
  int kept_judged = Judged(kept), in_judged = Judged(Profile("in.exe"));
  fs::remove(platform::ToFsPath(Profile("in.exe")));
  dir_.WriteFile("outside/never.exe", "x");  // outside the profile
  Sync();
  EXPECT_EQ(Judged(kept), kept_judged);
  EXPECT_EQ(Judged(Profile("in.exe")), in_judged);
  EXPECT_EQ(Judged(dir_.Child("outside/never.exe")), 0);
}

TEST_F(FileProtectionTest, AFloodIsWarnedAboutAndWhatChangedMeanwhileIsFound) {
  if (zuvo::testing::RunningUnderWine()) GTEST_SKIP() << "overflow needs the Linux queue";
  // Holds the watch thread before its next wait, so that changes pile up
  // in the system's queue (16384 events by default) until it overflows.
  std::mutex hold_mutex;
  std::condition_variable hold_cv;
  bool hold = false, held = false;
  options_.before_wait = [&] {
    std::unique_lock lock(hold_mutex);
    held = hold;
    hold_cv.notify_all();
    hold_cv.wait(lock, [&] { return !hold; });
    held = false;
  };
  auto release = [&] {
    {
      std::lock_guard lock(hold_mutex);
      hold = false;
    }
    hold_cv.notify_all();
  };
  // The hook uses this body's locals: the watch ends before they do.
  struct Releaser {
    std::function<void()> fn;
    ~Releaser() { fn(); }
  } releaser{[&] {
    release();
    protection_.reset();
  }};
  StartProtection();
  platform::CreateDirectories(Profile("flood"));
  Sync();  // the folder is watched: its files make events of their own
  {
    std::unique_lock lock(hold_mutex);
    hold = true;
  }
  dir_.WriteFile("profile/trigger.txt", "x");  // brings the thread back to the hook
  {
    std::unique_lock lock(hold_mutex);
    ASSERT_TRUE(hold_cv.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
  }
  // Files the suffix filter passes over, so the flood costs no verdicts.
  for (int i = 0; i < 20000; ++i) {
    std::string name = "profile/flood/f" + std::to_string(i) + ".txt";
    if (i == 10000) dir_.WriteFile("profile/flood/bad.exe", kDetect);
    dir_.WriteFile(name, "x");
  }
  release();
  ASSERT_TRUE(WaitBlocked(Profile("flood/bad.exe")));
  auto warns = Entries("WARN", "protect_file_thread");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0]["success"], false);
  EXPECT_THAT(warns[0]["detail"].get<std::string>(), ::testing::HasSubstr("lost"));
  EXPECT_TRUE(protection_->running());
  EXPECT_EQ(Entries("BLOCK", "File Block").size(), 1u);
  std::string after = dir_.WriteFile("profile/flood/after.exe", "x");
  EXPECT_TRUE(WaitJudged(after));
}

// A burst is gathered while it lasts and judged once it pauses: every file,
// the detected one quarantined.
TEST_F(FileProtectionTest, EveryFileOfABurstIsJudged) {
  StartProtection();
  platform::CreateDirectories(Profile("burst"));
  Sync();
  std::vector<std::string> files;
  for (int i = 0; i < 2000; ++i) {
    files.push_back(dir_.WriteFile("profile/burst/f" + std::to_string(i) + ".exe",
                                   i == 1000 ? std::string(kDetect) : "plain"));
  }
  ASSERT_TRUE(WaitBlocked(files[1000]));
  for (const std::string& file : files) ASSERT_TRUE(WaitJudged(file)) << file;
  Sync();
#if !defined(_WIN32)
  // One close of each: one verdict each. (Windows names a file as it is made
  // and as it is written, which may land in two batches.)
  for (const std::string& file : files) EXPECT_EQ(Judged(file), 1) << file;
#endif
  EXPECT_EQ(Entries("BLOCK", "File Block").size(), 1u);
}

TEST_F(FileProtectionTest, StopEndsTheWatchAndNothingIsJudgedAfter) {
  StartProtection();
  EXPECT_TRUE(protection_->Start()) << "a second start is a no-op";
  Sync();
  protection_->Stop();
  EXPECT_FALSE(protection_->running());
  EXPECT_EQ(protection_->source(), "");
  std::string late = dir_.WriteFile("profile/late.exe", kDetect);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Judged(late), 0);

  ASSERT_TRUE(protection_->Start());
  std::string again = dir_.WriteFile("profile/again.exe", "x");
  EXPECT_TRUE(WaitJudged(again));
  EXPECT_EQ(Entries("INFO", "File Protection").size(), 2u);
}

TEST_F(FileProtectionTest, TheSwitchTurnedOffEndsTheWatchAtItsNextChange) {
  StartProtection();
  config_.Put("document_switch", false);
  dir_.WriteFile("profile/wake.exe", "x");
  for (int i = 0; i < 200 && protection_->running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(protection_->running());
}

TEST_F(FileProtectionTest, AMissingProfileCannotBeWatched) {
  profile_ = dir_.Child("nobody");
  protection_ = std::make_unique<FileProtection>(MakeDeps(), options_);
  EXPECT_FALSE(protection_->Start());
  EXPECT_FALSE(protection_->running());
}

TEST_F(FileProtectionTest, FanotifyWhereAllowed) {
  options_.watch.allow_fanotify = true;
  StartProtection();
  if (protection_->source() != "fanotify") {
    GTEST_SKIP() << "fanotify not available here: " << protection_->source();
  }
  auto info = Entries("INFO", "File Protection");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_THAT(info[0]["detail"].get<std::string>(), ::testing::HasSubstr("fanotify"));
  std::string bad = dir_.WriteFile("profile/fa/new/bad.exe", kDetect);
  ASSERT_TRUE(WaitBlocked(bad));
  std::string outside = dir_.WriteFile("outside/in.exe", "x");
  fs::rename(platform::ToFsPath(outside), platform::ToFsPath(Profile("in.exe")));
  ASSERT_TRUE(WaitJudged(Profile("in.exe")));
  EXPECT_EQ(Judged(outside), 0);
  dir_.WriteFile("outside/tree/sub/moved.exe", "x");
  fs::rename(platform::ToFsPath(dir_.Child("outside/tree")), platform::ToFsPath(Profile("tree")));
  EXPECT_TRUE(WaitJudged(Profile("tree/sub/moved.exe")));
  EXPECT_EQ(Entries("BLOCK", "File Block").size(), 1u);
}

}  // namespace
}  // namespace zuvo::protect
