/*
 * Runs ScanResults against real files, processes and links in a temporary folder. The fixture
 * replaces its surroundings with callbacks that append to shared lists: lock and quarantine calls
 * go to events_, page messages to scripts_, while log_ keeps the journal. A test first puts its
 * detections into jobs_ with SetResults, then calls solve_scan or remove_virus_result through
 * Results(). It then compares the returned value with what is left on disk, in the detection list
 * and in those records, where the order of entries counts too.
 */
#include "scan/scan_results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/paths.h"
#include "platform/command.h"
#include "platform/filesystem.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_users.h"
#endif
#include "tools/process_views.h"

namespace zuvo {
namespace {

// Test paths in the form the program gives them (TempDir keeps "/" in
// names as written).
std::string N(const std::string& path) {
  // The false lets paths that do not exist yet be normalised as well; a path that cannot be
  // normalised is used as given.
  return NormPath(path, false).value_or(path);
}

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zuvo::testing::SpawnedProcess;
#if !defined(_WIN32)
using zuvo::testing::TestUser;
#endif

// Stands for a quarantine lock that was let go for a deletion. Unless Dismiss is called first, its
// destructor records "relock" and the path, so an unwanted relock shows up as an extra event. The
// events vector is borrowed and must outlive the object.
class RecordingRelease : public LockRelease {
 public:
  RecordingRelease(std::vector<std::string>* events, std::string path)
      : events_(events), path_(std::move(path)) {}
  ~RecordingRelease() override {
    if (!dismissed_) events_->push_back("relock " + path_);
  }
  void Dismiss() override { dismissed_ = true; }

 private:
  std::vector<std::string>* events_;
  std::string path_;
  bool dismissed_ = false;
};

class ScanResultsTest : public ::testing::Test {
 protected:
  ScanResultsTest() {
    config_.Load();
    deps_.process_images = [] {
      std::vector<std::pair<uint32_t, std::string>> images;
      for (const auto& r : tools::get_process_list()) {
        // A process without a known path cannot be matched to a detected file, so it is dropped
        // here.
        if (r.path != tools::kNoPath) images.emplace_back(r.pid, r.path);
      }
      return images;
    };
    deps_.kill_process = [this](uint32_t pid) { return views_.kill_process(pid); };
    deps_.release_lock = [this](const std::string& path) -> std::unique_ptr<LockRelease> {
      // Null means the path holds no quarantine lock, and then no "release" event is recorded
      // either.
      if (!quarantined_.count(path)) return nullptr;
      events_.push_back("release " + path);
      return std::make_unique<RecordingRelease>(&events_, path);
    };
    deps_.lock_file = [this](const std::string& path) { events_.push_back("lock " + path); };
    deps_.remove_from_quarantine = [this](const std::string& path) {
      events_.push_back("unlist " + path);
    };
    deps_.page.has_window = [] { return true; };
    deps_.page.send = [this](const PageEvent& event) {
      // Hook name and arguments are joined into one text, so tests can look for a fragment such as
      // "remaining":0 in it.
      scripts_.push_back(event.hook + DumpCompact(event.args));
      return true;
    };
  }

  ScanResults& Results() {
    if (!results_)
      results_ = std::make_unique<ScanResults>(
          jobs_, log_, deps_, ScanResults::Timing{5, std::chrono::milliseconds(1)});
    return *results_;
  }
  void SetResults(std::vector<std::string> paths) { jobs_.SetResultsForTesting(std::move(paths)); }
  std::vector<Json> Entries(const std::string& action) {
    std::vector<Json> out;
    for (const Json& e : log_.Entries()) {
      // An entry without an action reads as an empty text instead of raising an error, and so
      // matches none of the actions the tests ask for.
      if (e.value("action", "") == action) out.push_back(e);
    }
    return out;
  }

  // Members are built from top to bottom, and these depend on that: log_ and config_ take paths
  // from dir_, config_ takes log_, and jobs_ takes both. Moving dir_ down would use it before it
  // exists.
  zuvo::testing::TempDir dir_;
  EventLog log_{N(dir_.Child("data/Report.json"))};
  ConfigStore config_{log_, N(dir_.Child("data/Config.json"))};
  ScanJobs jobs_{config_, log_, {}};
  tools::ProcessViews views_{log_, N(dir_.Child("zuvo-elsewhere"))};
  ScanResults::Deps deps_;
  std::unique_ptr<ScanResults> results_;
  std::vector<std::string> events_, scripts_;
  std::set<std::string> quarantined_;
};

TEST_F(ScanResultsTest, AFileARunningProcessExecutesIsDeletedAfterTheProcessEnds) {
  std::string detected = N(dir_.Child("detected" + std::string(
#if defined(_WIN32)
                                                       ".exe"
#else
                                                       ""
#endif
                                                       )));
  // A copy is run because the test has its image deleted; the shared child program must remain.
  std::filesystem::copy_file(platform::ToFsPath(zuvo::testing::TestChildProgram()),
                             platform::ToFsPath(detected));
  auto child = SpawnedProcess::Start(detected, {"sleep"});
  ASSERT_TRUE(child);
  // The fixture's process_images reads this same process list, so the deletion could miss the
  // child if it began before the copy appears there.
  ASSERT_TRUE(zuvo::testing::WaitUntil([&] {
    auto list = tools::get_process_list();
    return std::any_of(list.begin(), list.end(),
                       [&](const tools::ProcessRecord& r) { return PathEqual(r.path, detected); });
  }));
  SetResults({detected});

  EXPECT_THAT(Results().solve_scan({detected}), ElementsAre(detected));
  EXPECT_FALSE(platform::PathExists(detected));
  // Checked separately from the deletion: on POSIX systems the file of a running process can be
  // removed while the process lives on.
  EXPECT_TRUE(child->WaitExit(std::chrono::seconds(10)));
  EXPECT_TRUE(jobs_.state().virus_results.empty());
  auto deletes = Entries("Virus Delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0]["level"], "INFO");
  EXPECT_EQ(deletes[0]["source"], detected);
  // A SHA-256 in hex has 64 characters, two for each of its 32 bytes. The content must be read
  // before the file goes.
  EXPECT_EQ(deletes[0]["hash"].get<std::string>().size(), 64u);
  ASSERT_EQ(scripts_.size(), 2u);
  EXPECT_THAT(scripts_[0], HasSubstr("updateDeleteProgress"));
  EXPECT_THAT(scripts_[1], HasSubstr(R"("remaining":0,"deleted":1)"));
}

TEST_F(ScanResultsTest, ReadOnlyAndQuarantinedFilesAreDeleted) {
  std::string read_only = N(dir_.WriteFile("ro.exe", "x"));
  // On Windows this sets the read-only attribute, which makes a plain delete fail. On POSIX
  // systems the folder's permissions decide instead.
  std::filesystem::permissions(platform::ToFsPath(read_only), std::filesystem::perms::owner_read);
  std::string held = N(dir_.WriteFile("held.exe", "y"));
  quarantined_.insert(held);
  // Listed but not passed to solve_scan, so it has to stay: three detections less two deletions
  // gives the "remaining":1 below.
  std::string kept = N(dir_.WriteFile("kept.exe", "z"));
  SetResults({read_only, held, kept});

  EXPECT_THAT(Results().solve_scan({read_only, held}), ElementsAre(read_only, held));
  EXPECT_FALSE(platform::PathExists(read_only));
  EXPECT_FALSE(platform::PathExists(held));
  // Released, taken off the quarantine list, and not locked again.
  EXPECT_THAT(events_, ElementsAre("unlist " + read_only, "release " + held, "unlist " + held));
  EXPECT_THAT(jobs_.state().virus_results, ElementsAre(kept));
  EXPECT_THAT(scripts_.back(), HasSubstr(R"("remaining":1,"deleted":2)"));
  EXPECT_THAT(scripts_.back(), HasSubstr("},1]"));
}

TEST_F(ScanResultsTest, AFileThatCannotBeDeletedStaysListedAndLocked) {
  std::string stuck = N(dir_.WriteFile("stuck/stuck.exe", "stuck"));
  std::string missing = N(dir_.Child("missing.exe"));
  SetResults({stuck, missing});
#if defined(_WIN32)
  // Open without delete sharing: deleting fails while it stays open.
  std::ifstream holder(platform::ToFsPath(stuck));
  ASSERT_TRUE(holder.is_open());
#else
  // Root deletes anything in a folder it cannot write to; an immutable file
  // it cannot.
  bool immutable = platform::RunCommand({"chattr", "+i", stuck}).exit_code == 0;
  // Without the immutable flag, the folder is made read-only instead, since removing a name needs
  // write permission on its folder, not on the file.
  if (!immutable) {
    ASSERT_EQ(platform::RunCommand({"chmod", "555", N(dir_.Child("stuck"))}).exit_code, 0);
    std::string probe = N(dir_.Child("stuck/probe"));
    // If a file can still be created here, as root can, the mode stops nothing and the deletion
    // would succeed, so the test is skipped.
    if (std::ofstream(platform::ToFsPath(probe))) {
      platform::RemoveFile(probe);
      platform::RunCommand({"chmod", "755", N(dir_.Child("stuck"))});
      GTEST_SKIP() << "no way to make a file undeletable here";
    }
  }
  // A destructor does this so that it also runs when an assertion leaves the test early; otherwise
  // the folder could not be cleaned up. Both commands run whichever measure was taken, so their
  // exit codes are not looked at.
  struct Restore {
    std::string file, folder;
    ~Restore() {
      platform::RunCommand({"chattr", "-i", file});
      platform::RunCommand({"chmod", "755", folder});
    }
  } restore{stuck, N(dir_.Child("stuck"))};
#endif

  EXPECT_THAT(Results().solve_scan({stuck, missing}), ElementsAre());
  EXPECT_TRUE(platform::PathExists(stuck));
  EXPECT_THAT(jobs_.state().virus_results, ElementsAre(stuck, missing));
  // Locked as in quarantine; a missing file has nothing to lock.
  EXPECT_THAT(events_, ElementsAre("lock " + stuck));
  auto failures = Entries("Virus Delete");
  ASSERT_EQ(failures.size(), 2u);
  for (const Json& f : failures) {
    EXPECT_EQ(f["level"], "SCAN");
    EXPECT_EQ(f["success"], false);
    EXPECT_EQ(f["operate"], true);
    EXPECT_FALSE(f["detail"].get<std::string>().empty());
  }
  EXPECT_EQ(failures[0]["source"], stuck);
  // The stuck file can still be read, so its failure entry carries a full hash.
  EXPECT_EQ(failures[0]["hash"].get<std::string>().size(), 64u);
  EXPECT_EQ(failures[1]["source"], missing);
  EXPECT_THAT(scripts_.back(), HasSubstr(R"("remaining":2,"deleted":0)"));
}

// The page names the files; only the last scan's detections are deleted.
// Anything else is refused (left out of the answer, logged) and untouched.
TEST_F(ScanResultsTest, OnlyTheLastScansDetectionsAreDeleted) {
  std::string detected = N(dir_.WriteFile("detected.exe", "x"));
  std::string other = N(dir_.WriteFile("other.exe", "y"));
  // A detection whose path has since become a folder.
  std::string folder = N(dir_.WriteFile("became/a.exe", "z"));
  // Writing a.exe was only a way to create the folder; the detection is the folder itself.
  folder = N(dir_.Child("became"));
  // Two of the three listed paths are folders, which shows that being listed is not enough for a
  // path to be deleted.
  std::vector<std::string> results = {detected, folder, N(platform::CurrentDirectory())};
  SetResults(results);

  std::vector<std::string> refused = {other, folder, "", ".", platform::CurrentDirectory()};
  std::vector<std::string> given = refused;
  // The one valid path comes last, so the refusals before it must not end the run.
  given.push_back(detected);
  EXPECT_THAT(Results().solve_scan(given), ElementsAre(detected));
  EXPECT_FALSE(platform::PathExists(detected));
  EXPECT_TRUE(platform::PathExists(other));
  EXPECT_TRUE(platform::PathExists(dir_.Child("became/a.exe")));
  EXPECT_THAT(events_, ElementsAre("unlist " + detected));
  auto warnings = Entries("solve_scan");
  ASSERT_EQ(warnings.size(), refused.size());
  for (size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(warnings[i]["level"], "WARN");
    // The log keeps the text as the caller gave it, so "" and "." appear unresolved and in the
    // order given.
    EXPECT_EQ(warnings[i]["source"], refused[i]);
  }
  EXPECT_EQ(Entries("Virus Delete").size(), 1u);
}

#if !defined(_WIN32)
// A detection replaced by a FIFO is hashed as an error at once, never read:
// the deletion holds the detections until it ends.
TEST_F(ScanResultsTest, AFifoAmongTheDetectionsDoesNotHang) {
  std::string fifo = N(dir_.Child("pipe.exe"));
  // Nothing opens the other end, so an ordinary blocking open for reading would never return.
  ASSERT_EQ(platform::RunCommand({"mkfifo", fifo}).exit_code, 0);
  SetResults({fifo});
  EXPECT_THAT(Results().solve_scan({fifo}), ElementsAre(fifo));
  EXPECT_FALSE(platform::PathExists(fifo));
}
#endif

#if !defined(_WIN32)
// Another user's detection, changed by that user between the scan and the
// removal: root deletes nothing but the file it judged, and says so.
TEST_F(ScanResultsTest, ADetectionSwappedAfterTheScanLeavesRootsFilesInPlace) {
  std::unique_ptr<TestUser> attacker = TestUser::Create("attack");
  if (!attacker) GTEST_SKIP() << "needs root to make a user";
  // The other user must be able to pass through this folder to reach home.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const std::string root_only = N(dir_.Child("root-only"));
  const std::string root_file = N(dir_.WriteFile("root-only/x.exe", "root's own"));
  // Closed to the other user, so only code running as root could remove the file inside.
  ASSERT_EQ(::chmod(root_only.c_str(), 0700), 0);
  const std::string home = N(dir_.Child("home"));
  ASSERT_TRUE(platform::CreateDirectories(home));
  ASSERT_TRUE(attacker->Own(home));

  struct Case {
    const char* name;
    std::function<int(const std::string& sd)> swap;  // run as the attacker
  };
  const Case cases[] = {
      {"folder swapped for a link to root's folder",
       [&](const std::string& sd) {
         // The link now sits in the middle of the path: sd/x.exe leads to root-only/x.exe although
         // its last part is a plain file.
         return ::rename(sd.c_str(), (sd + ".old").c_str()) == 0 &&
                        ::symlink(root_only.c_str(), sd.c_str()) == 0
                    ? 0
                    : 1;
       }},
      {"judged file swapped for a link to root's file",
       [&](const std::string& sd) {
         std::string x = sd + "/x.exe";
         // Here the folder stays real and the last part of the path is the link.
         return ::unlink(x.c_str()) == 0 && ::symlink(root_file.c_str(), x.c_str()) == 0 ? 0 : 1;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new folder, sd0 then sd1, because a swap leaves the old one changed.
    const std::string sd = JoinPath(home, "sd" + std::to_string(n++));
    const std::string detected = JoinPath(sd, "x.exe");
    ASSERT_EQ(attacker->Run([&] {
      return ::mkdir(sd.c_str(), 0755) == 0 && platform::WriteFileAtomic(detected, "MZ bad") ? 0
                                                                                             : 1;
    }),
              0);
    SetResults({detected});  // judged as the attacker's file
    // The swap has to fall between SetResults and solve_scan, so that the path leads elsewhere
    // than when it was listed.
    ASSERT_EQ(attacker->Run([&] { return c.swap(sd); }), 0);

    EXPECT_TRUE(Results().solve_scan({detected}).empty());
    EXPECT_EQ(platform::ReadFileText(root_file).value_or(""), "root's own");
    std::vector<Json> deletes = Entries("Virus Delete");
    ASSERT_FALSE(deletes.empty());
    // The log also holds the entries of earlier cases, so the newest one is checked.
    EXPECT_EQ(deletes.back()["success"], false);
    EXPECT_EQ(deletes.back()["source"], detected);
  }
}
#endif

TEST_F(ScanResultsTest, RemoveVirusResultComparesNormalisedPaths) {
  std::string a = N(dir_.Child("a.exe"));
  std::string b = N(dir_.Child("B.exe"));
  SetResults({a, b});
  std::string slashed = PagePath(a);
  // The result is the number of detections left: 2 - 1 = 1 here, still 1 after the b.exe that does
  // not match B.exe, and 0 once B.exe itself is given.
  EXPECT_EQ(Results().remove_virus_result({slashed}), 1);
  // Letter case is part of the text compared.
  EXPECT_EQ(Results().remove_virus_result({N(dir_.Child("b.exe"))}), 1);
  EXPECT_THAT(jobs_.state().virus_results, ElementsAre(b));
  EXPECT_EQ(Results().remove_virus_result({b}), 0);
}

}  // namespace
}  // namespace zuvo
