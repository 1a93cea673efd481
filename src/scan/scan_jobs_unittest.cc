#include "scan/scan_jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/paths.h"
#include "platform/file_contents.h"
#include "platform/filesystem.h"
#include "scan/scan_messages.h"
#include "scan/verdict_pipeline.h"
#include "tests/support/deep_tree.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

// Test paths in the form the program gives them (TempDir keeps "/" in
// names as written).
std::string N(const std::string& path) {
  return NormPath(path, false).value_or(path);
}

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// The figures a finishScan event carries to the page.
::testing::Matcher<std::string> Figures(int count, int judged, int unscanned, int skipped = 0) {
  auto field = [](const char* name, int value) {
    return HasSubstr("\"" + std::string(name) + "\":" + std::to_string(value) + ",");
  };
  return ::testing::AllOf(field("count", count), field("judged", judged),
                          field("skipped", skipped), field("unscanned", unscanned));
}

// A gate a fake engine can wait at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

class FakeRelease : public LockRelease {
 public:
  FakeRelease(std::mutex* mutex, std::vector<std::string>* events, std::string path)
      : mutex_(mutex), events_(events), path_(std::move(path)) {
    std::lock_guard lock(*mutex_);
    events_->push_back("release " + path_);
  }
  ~FakeRelease() override {
    std::lock_guard lock(*mutex_);
    events_->push_back("relock " + path_);
  }
  void Dismiss() override {}

 private:
  std::mutex* mutex_;
  std::vector<std::string>* events_;
  std::string path_;
};

class ScanJobsTest : public ::testing::Test {
 protected:
  ScanJobsTest() {
    config_.Load();
    deps_.safe_scan_engine = [this](const std::string& path) -> ScanJobs::Verdict {
      {
        std::lock_guard lock(mutex_);
        judged_.push_back(path);
      }
      if (on_judge_) on_judge_(path);
      auto content = platform::ReadFileText(path);
      if (content && content->rfind("MALWARE", 0) == 0) {
        return ScanJobs::Verdict::Detected("General:WinPE/Malware.99!ml");
      }
      if (content && content->rfind("EXPLAINED", 0) == 0) {
        auto why = std::make_shared<engine::Explanation>();
        why->reasons = {
            {"Api_VirtualAllocEx", 1, 0.8412, "whether it imports the function VirtualAllocEx"},
            {"SectionMaxEntropy", 7.9123, 0.5049, "highest randomness of a section"}};
        return ScanJobs::Verdict::Detected("General:WinPE/Malware.97!ml", why);
      }
      if (content && content->rfind("UNREADABLE", 0) == 0) {
        return ScanJobs::Verdict::Error("cannot open " + path + ": Permission denied");
      }
      return ScanJobs::Verdict::Clean();
    };
    deps_.is_in_whitelist = [this](const std::string& path) { return whitelist_.count(path) > 0; };
    deps_.release_lock = [this](const std::string& path) -> std::unique_ptr<LockRelease> {
      if (!quarantined_.count(path)) return nullptr;
      return std::make_unique<FakeRelease>(&mutex_, &lock_events_, path);
    };
    deps_.cloud_check = [this](const std::string& path) {
      std::lock_guard lock(mutex_);
      cloud_.push_back(path);
    };
    // Events are recorded as the hook's name followed by its arguments.
    deps_.page.has_window = [] { return true; };
    deps_.page.post = [this](PageEvent event) {
      std::lock_guard lock(mutex_);
      scripts_.push_back(event.hook + DumpCompact(event.args));
    };
    deps_.page.send = [this](const PageEvent& event) {
      std::lock_guard lock(mutex_);
      direct_scripts_.push_back(event.hook + DumpCompact(event.args));
      return true;
    };
  }

  ScanJobs& Jobs() {
    if (!jobs_) jobs_ = std::make_unique<ScanJobs>(config_, log_, deps_);
    return *jobs_;
  }

  // Waits until `jobs` jobs have ended in all.
  void WaitJobsEnded(int jobs = 1) {
    for (int i = 0; i < 1000 && Ended() < jobs; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(Ended(), jobs);
  }
  int Ended() const { return Count(log_, "Scan Completed") + Count(log_, "Scan Stopped"); }
  void RunJob(const Json& targets) {
    int before = Ended();
    Jobs().start_scan(targets);
    WaitJobsEnded(before + 1);
    ASSERT_FALSE(Jobs().state().scan_running);
  }

  static int Count(const EventLog& log, const std::string& action) {
    int n = 0;
    for (const Json& e : log.Entries()) n += e.value("action", "") == action;
    return n;
  }
  std::vector<std::string> ScriptsWith(const std::string& hook) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& s : scripts_) {
      if (s.rfind(hook + "[", 0) == 0) out.push_back(s);
    }
    return out;
  }
  std::vector<std::string> Judged() {
    std::lock_guard lock(mutex_);
    return judged_;
  }
  std::vector<std::string> LockEvents() {
    std::lock_guard lock(mutex_);
    return lock_events_;
  }

  zuvo::testing::TempDir dir_;
  EventLog log_{N(dir_.Child("data/Report.json"))};
  ConfigStore config_{log_, N(dir_.Child("data/Config.json"))};
  ScanJobs::Deps deps_;
  std::unique_ptr<ScanJobs> jobs_;

  std::mutex mutex_;
  std::vector<std::string> judged_, cloud_, scripts_, direct_scripts_, lock_events_;
  std::set<std::string> whitelist_, quarantined_;
  std::function<void(const std::string&)> on_judge_;
};

TEST_F(ScanJobsTest, FolderOfTenWithThreeSamples) {
  std::vector<std::string> samples;
  for (int i = 0; i < 3; ++i) {
    samples.push_back(
        N(dir_.WriteFile("scan/s" + std::to_string(i) + ".exe", "MALWARE" + std::to_string(i))));
  }
  for (int i = 0; i < 7; ++i) {
    N(dir_.WriteFile("scan/sub/doc" + std::to_string(i) + (i % 2 ? ".txt" : ""),
                     "MALWARE but not executable"));
  }
  std::vector<int64_t> told;
  deps_.threats_found = [&](const ScanSummary& summary) { told.push_back(summary.count); };
  RunJob(N(dir_.Child("scan")));
  // Threats found are told once, for the desktop's notice.
  EXPECT_EQ(told, std::vector<int64_t>{3});

  // Only the three files whose extension is listed are judged; the others
  // are counted as skipped.
  EXPECT_THAT(Judged(), UnorderedElementsAreArray(samples));
  ScanState state = Jobs().state();
  EXPECT_EQ(state.scan_count, 3);
  EXPECT_EQ(state.scan_skipped, 7);
  EXPECT_THAT(state.virus_results, UnorderedElementsAreArray(samples));
  EXPECT_EQ(ScriptsWith("addVirusResult").size(), 3u);
  EXPECT_THAT(ScriptsWith("addVirusResult")[0], HasSubstr("General:WinPE/Malware.99!ml"));
  ASSERT_EQ(ScriptsWith("finishScan").size(), 1u);
  std::string finish = ScriptsWith("finishScan")[0];
  EXPECT_THAT(finish, Figures(3, 3, 0, 7));
  EXPECT_THAT(finish, HasSubstr("},3]"));
  EXPECT_EQ(Jobs().state().scan_errors, 0);
  EXPECT_EQ(Count(log_, "Virus Detected"), 3);
  for (const Json& e : log_.Entries()) {
    if (e.value("action", "") == "Virus Detected") {
      EXPECT_EQ(e["level"], "SCAN");
      EXPECT_EQ(e["hash"].get<std::string>().size(), 64u);
    }
    if (e.value("action", "") == "Scan Completed") {
      EXPECT_EQ(e["detail"],
                "Found 3 viruses, scanned 3 files, time 0s, 7 files skipped by the "
                "executable-files setting");
    }
  }
  // Every counted file is offered to the cloud check, judged or not.
  EXPECT_EQ(cloud_.size(), 3u);
  EXPECT_FALSE(ScriptsWith("updateScanProgress").empty());
}

// A model detection's reasons reach the page as the result's third argument
// and the log as the entry's detail, after the label.
TEST_F(ScanJobsTest, DetectionsTellThePageAndTheLogWhy) {
  std::string explained = N(dir_.WriteFile("scan/a.exe", "EXPLAINED"));
  std::string plain = N(dir_.WriteFile("scan/b.exe", "MALWARE"));
  RunJob(Json::array({explained, plain}));

  std::map<std::string, Json> shown;  // path -> the hook's arguments
  for (const std::string& script : ScriptsWith("addVirusResult")) {
    Json args = Json::parse(script.substr(std::string("addVirusResult").size()));
    shown[args[1].get<std::string>()] = args;
  }
  ASSERT_EQ(shown.size(), 2u);
  const Json& why = shown[PagePath(explained)];
  EXPECT_EQ(why[0], "General:WinPE/Malware.97!ml");
  ASSERT_EQ(why[2].size(), 2u);
  EXPECT_EQ(why[2][0], Json({{"feature", "Api_VirtualAllocEx"},
                             {"value", 1.0},
                             {"contribution", 0.8412},
                             {"meaning", "whether it imports the function VirtualAllocEx"}}));
  EXPECT_EQ(why[2][1]["feature"], "SectionMaxEntropy");
  EXPECT_EQ(shown[PagePath(plain)][2], Json::array());  // another engine: no reasons

  std::map<std::string, Json> details;  // source -> detail
  for (const Json& e : log_.Entries()) {
    if (e.value("action", "") == "Virus Detected") details[e["source"]] = e["detail"];
  }
  EXPECT_EQ(details[explained],
            "General:WinPE/Malware.97!ml; reasons: "
            "Api_VirtualAllocEx = 1 (+0.84): whether it imports the function VirtualAllocEx; "
            "SectionMaxEntropy = 7.9123 (+0.50): highest randomness of a section");
  EXPECT_EQ(details[plain], "General:WinPE/Malware.99!ml");
}

// Files that could not be read are counted apart, each with a warning, and
// the summary says how many; they are neither detections nor clean.
TEST_F(ScanJobsTest, FilesThatCouldNotBeReadAreCountedAndReported) {
  std::string bad = N(dir_.WriteFile("u/bad.exe", "MALWARE"));
  std::string locked1 = N(dir_.WriteFile("u/locked1.exe", "UNREADABLE"));
  std::string locked2 = N(dir_.WriteFile("u/sub/locked2.dll", "UNREADABLE"));
  N(dir_.WriteFile("u/ok.exe", "fine"));
  RunJob(N(dir_.Child("u")));

  ScanState state = Jobs().state();
  EXPECT_EQ(state.scan_count, 4);
  EXPECT_EQ(state.scan_errors, 2);
  EXPECT_THAT(state.virus_results, ElementsAre(bad));
  ASSERT_EQ(ScriptsWith("finishScan").size(), 1u);
  std::string finish = ScriptsWith("finishScan")[0];
  EXPECT_THAT(finish,
              Figures(1, 4, 2));
  EXPECT_THAT(finish, HasSubstr("},1]"));  // the page's count is still the detections
  std::set<std::string> warned;
  for (const Json& e : log_.Entries()) {
    if (e.value("action", "") == "Scan Engine") {
      EXPECT_EQ(e["level"], "WARN");
      EXPECT_EQ(e["detail"],
                "cannot open " + e["source"].get<std::string>() + ": Permission denied");
      EXPECT_EQ(e["success"], false);
      warned.insert(e["source"].get<std::string>());
    }
    if (e.value("action", "") == "Scan Completed") {
      EXPECT_EQ(e["detail"],
                "Found 1 viruses, scanned 4 files, time 0s, 2 files could not be scanned");
    }
  }
  EXPECT_EQ(warned, (std::set<std::string>{locked1, locked2}));

  // The next job starts its count afresh.
  RunJob(Json::array({bad}));
  EXPECT_EQ(Jobs().state().scan_errors, 0);
  EXPECT_THAT(ScriptsWith("finishScan").back(), Not(HasSubstr("could not")));
}

// Through the real pipeline: a file listed by the walk and replaced by a
// folder before it is read exists but has no bytes to give. It must count as
// not scanned, not as clean.
TEST_F(ScanJobsTest, AFileThatBecameUnreadableAfterListingIsCountedThroughThePipeline) {
  VerdictPipeline pipeline(
      [] { return VerdictPipeline::Switches{}; },
      VerdictPipeline::Engines{[](const std::string&, const platform::FileContents*,
                                  const engine::WholeFileStats*, bool) { return Verdict::Clean(); },
                               nullptr});
  std::string swapped = N(dir_.WriteFile("r/swapped.exe", "x"));
  std::string fine = N(dir_.WriteFile("r/fine.exe", "fine"));
  deps_.safe_scan_engine = [&](const std::string& path) {
    if (path == swapped) {
      EXPECT_TRUE(platform::RemoveFile(path));
      EXPECT_TRUE(platform::CreateDirectories(path));
    }
    return pipeline.safe_scan_engine(path);
  };
  RunJob(N(dir_.Child("r")));
  EXPECT_EQ(Jobs().state().scan_count, 2);
  EXPECT_EQ(Jobs().state().scan_errors, 1);
  EXPECT_THAT(ScriptsWith("finishScan").back(),
              Figures(0, 2, 1));
  EXPECT_EQ(Count(log_, "Scan Engine"), 1);
  EXPECT_EQ(pipeline.cache_size(), 1u);  // only the file that was read
}

// Files past PATH_MAX on Linux were neither walked nor read, and the scan
// ended with "0 errors". Through the real pipeline: the model is given the
// file's bytes.
TEST_F(ScanJobsTest, AFileThreeThousandFoldersDownIsScannedAndDetected) {
  VerdictPipeline pipeline(
      [] { return VerdictPipeline::Switches{}; },
      VerdictPipeline::Engines{
          [](const std::string&, const platform::FileContents* contents,
             const engine::WholeFileStats*, bool) {
            std::string_view bytes(reinterpret_cast<const char*>(contents->bytes().data()),
                                   contents->size());
            return bytes.starts_with("MALWARE") ? Verdict::Detected("General:WinPE/Malware.99!ml")
                                                : Verdict::Clean();
          },
          nullptr});
  deps_.safe_scan_engine = [&](const std::string& path) { return pipeline.safe_scan_engine(path); };
  std::string root = N(dir_.Child("deep"));
  ASSERT_TRUE(platform::CreateDirectories(root));
  testing::DeepFile deep(root, testing::kDeepLevels, "bottom.exe", "MALWARE deep");
  ASSERT_GT(deep.path().size(), 2u * testing::kDeepLevels);

  RunJob(root);
  EXPECT_EQ(Jobs().state().scan_count, 1);
  EXPECT_EQ(Jobs().state().scan_errors, 0);
  EXPECT_THAT(Jobs().state().virus_results, ElementsAre(deep.path()));
  EXPECT_THAT(ScriptsWith("finishScan").back(), Figures(1, 1, 0));
}

// A folder listed and gone before the walk reached it (no privilege gets
// round that) is counted as not scanned, not passed over.
TEST_F(ScanJobsTest, AFolderThatCouldNotBeEnteredIsCountedAsAnError) {
  std::string a = N(dir_.WriteFile("v/a/a.exe", "clean"));
  std::string b = N(dir_.WriteFile("v/b/b.exe", "clean"));
  std::string gone;
  // One worker keeps the walk in step with the judging: with more, the walk
  // runs ahead and may have entered both folders before the first file is
  // judged.
  ASSERT_TRUE(config_.Update("scan_workers", 1).is_number());
  on_judge_ = [&](const std::string& path) {
    // Both folders were listed before the first was entered.
    if (!gone.empty()) return;
    gone = ParentPath(path == a ? b : a);
    std::error_code ec;
    EXPECT_GT(std::filesystem::remove_all(platform::ToFsPath(gone), ec), 0u);
  };
  RunJob(N(dir_.Child("v")));
  EXPECT_EQ(Jobs().state().scan_count, 1);
  EXPECT_EQ(Jobs().state().scan_errors, 1);
  EXPECT_THAT(ScriptsWith("finishScan").back(),
              Figures(0, 1, 1));
  bool logged = false;
  for (const Json& e : log_.Entries()) {
    logged |= e.value("action", "") == "Scan Engine" && e.value("source", "") == gone;
  }
  EXPECT_TRUE(logged) << gone;
}

TEST_F(ScanJobsTest, NamedFileIsJudgedWhateverItsExtension) {
  std::string odd = N(dir_.WriteFile("f/report.xyz", "MALWARE"));
  RunJob(Json::array({odd}));
  EXPECT_THAT(Judged(), ElementsAre(odd));
  EXPECT_THAT(Jobs().state().virus_results, ElementsAre(odd));

  // Found inside a folder the same file is passed over, and counted as
  // skipped, not as judged.
  RunJob(N(dir_.Child("f")));
  EXPECT_THAT(Judged(), ElementsAre(odd));
  EXPECT_EQ(Jobs().state().scan_count, 0);
  EXPECT_EQ(Jobs().state().scan_skipped, 1);
  EXPECT_TRUE(Jobs().state().virus_results.empty());
  EXPECT_THAT(ScriptsWith("finishScan").back(), Figures(0, 0, 0, 1));
  EXPECT_EQ(Jobs().get_scan_state()["skipped"], 1);
}

// The extension settings are read again once they change: each job judges
// by the settings of its time, not those of the first job.
TEST_F(ScanJobsTest, ChangedExtensionSettingsApplyToTheNextJob) {
  std::string program = N(dir_.WriteFile("f/a.exe", "x"));
  std::string text = N(dir_.WriteFile("f/b.txt", "x"));
  auto judged_by_job = [&] {
    {
      std::lock_guard lock(mutex_);
      judged_.clear();
    }
    RunJob(N(dir_.Child("f")));
    return Judged();
  };
  EXPECT_THAT(judged_by_job(), ElementsAre(program));
  config_.Put("suffix", Json::array({".txt"}));
  EXPECT_THAT(judged_by_job(), ElementsAre(text));
  config_.Put("suffix_switch", false);
  EXPECT_THAT(judged_by_job(), UnorderedElementsAreArray({program, text}));
  config_.Put("suffix_switch", true);
  EXPECT_THAT(judged_by_job(), ElementsAre(text));
}

TEST_F(ScanJobsTest, WhitelistedFileIsNeitherCountedNorJudged) {
  std::string white = N(dir_.WriteFile("w/white.exe", "MALWARE"));
  std::string other = N(dir_.WriteFile("w/other.exe", "clean"));
  whitelist_.insert(white);
  RunJob(N(dir_.Child("w")));
  EXPECT_THAT(Judged(), ElementsAre(other));
  EXPECT_THAT(cloud_, ElementsAre(other));
  EXPECT_EQ(Jobs().state().scan_count, 1);
  EXPECT_TRUE(Jobs().state().virus_results.empty());
}

TEST_F(ScanJobsTest, QuarantinedFileIsReleasedForItsScanAndLockedAgainAfterAFailure) {
  std::string held = N(dir_.WriteFile("q/held.exe", "MALWARE"));
  quarantined_.insert(held);
  on_judge_ = [](const std::string&) { throw std::runtime_error("engine broke"); };
  RunJob(held);
  EXPECT_THAT(lock_events_, ElementsAre("release " + held, "relock " + held));
  bool warned = false;
  for (const Json& e : log_.Entries()) {
    if (e.value("action", "") == "Scan Engine") {
      warned = true;
      EXPECT_EQ(e["level"], "WARN");
      EXPECT_EQ(e["detail"], "engine broke");
      EXPECT_EQ(e["source"], held);
      EXPECT_EQ(e["success"], false);
    }
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(Count(log_, "Scan Completed"), 1);
}

TEST_F(ScanJobsTest, StartWhileRunningChangesNothing) {
  std::string a = N(dir_.WriteFile("a/a.exe", "MALWARE"));
  Gate gate;
  std::atomic<bool> inside{false};
  on_judge_ = [&](const std::string&) {
    inside = true;
    gate.Wait();
  };
  Jobs().start_scan(a);
  for (int i = 0; i < 500 && !inside; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(inside);
  ScanState before = Jobs().state();
  Jobs().start_scan(N(dir_.WriteFile("b/b.exe", "MALWARE")));
  ScanState after = Jobs().state();
  EXPECT_EQ(after.generation, before.generation);
  EXPECT_EQ(after.scan_count, before.scan_count);
  EXPECT_EQ(after.scan_start, before.scan_start);
  gate.Open();
  WaitJobsEnded(1);
  EXPECT_THAT(Judged(), ElementsAre(a));
  EXPECT_THAT(Jobs().state().virus_results, ElementsAre(a));
}

TEST_F(ScanJobsTest, AStoppedJobNeverTouchesTheNextOne) {
  std::string old_file = N(dir_.WriteFile("old/old.exe", "MALWARE"));
  N(dir_.WriteFile("old/more.exe", "MALWARE"));
  std::string new_file = N(dir_.WriteFile("new/new.exe", "clean"));
  Gate old_gate, new_gate;
  std::atomic<int> waiting{0};
  on_judge_ = [&](const std::string& path) {
    ++waiting;
    (path == old_file ? old_gate : new_gate).Wait();
  };
  Jobs().start_scan(old_file);
  for (int i = 0; i < 500 && waiting < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(waiting, 1);
  Jobs().stop_scan();
  Jobs().start_scan(N(dir_.Child("new")));
  for (int i = 0; i < 500 && waiting < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(waiting, 2);

  // The old job finishes its file while the new one is in the middle of
  // its own: it neither counts, nor adds its detection, nor ends the job.
  old_gate.Open();
  WaitJobsEnded(1);
  ScanState mid = Jobs().state();
  EXPECT_TRUE(mid.scan_running);
  EXPECT_EQ(mid.scan_count, 1);
  EXPECT_TRUE(mid.virus_results.empty());
  EXPECT_TRUE(ScriptsWith("finishScan").empty());
  EXPECT_TRUE(ScriptsWith("addVirusResult").empty());

  new_gate.Open();
  WaitJobsEnded(2);
  ScanState end = Jobs().state();
  EXPECT_FALSE(end.scan_running);
  EXPECT_EQ(end.scan_count, 1);
  EXPECT_TRUE(end.virus_results.empty());
  ASSERT_EQ(ScriptsWith("finishScan").size(), 1u);
  EXPECT_THAT(ScriptsWith("finishScan")[0], Figures(0, 1, 0));
  // The old job stopped before its second file.
  EXPECT_EQ(Judged().size(), 2u);
}

// What a reloaded page gets back: the detections with their labels and
// quarantine marks, the unreadable files and the targets that name nothing.
TEST_F(ScanJobsTest, TheStateForThePageKeepsWhatTheJobFound) {
  std::string held = N(dir_.Child("mix/held.exe"));
  deps_.is_quarantined = [held](const std::string& path) { return path == held; };
  Json before = Jobs().get_scan_state();
  EXPECT_EQ(before["job"], 0);
  EXPECT_TRUE(before["started"].is_null());
  EXPECT_TRUE(before["summary"].is_null());
  EXPECT_EQ(before["results"], Json::array());

  std::string kept = N(dir_.WriteFile("mix/kept.exe", "MALWARE"));
  N(dir_.WriteFile("mix/held.exe", "MALWARE"));
  N(dir_.WriteFile("mix/locked.exe", "UNREADABLE"));
  std::string nowhere = N(dir_.Child("nowhere"));
  RunJob(Json::array({N(dir_.Child("mix")), nowhere}));

  Json st = Jobs().get_scan_state();
  EXPECT_EQ(st["job"], 1);
  EXPECT_FALSE(st["running"]);
  EXPECT_FALSE(st["stopped"]);
  EXPECT_EQ(st["scanned"], 3);
  EXPECT_EQ(st["errors"], 1);
  EXPECT_TRUE(st["total"].is_null());  // a folder: not known ahead
  EXPECT_EQ(st["missing"], Json::array({PagePath(nowhere)}));
  EXPECT_GE(st["finished"].get<double>(), st["started"].get<double>());
  EXPECT_EQ(st["summary"]["key"], "scan.summary");
  EXPECT_THAT(DumpCompact(st["summary"]), Figures(2, 3, 1));
  std::map<std::string, bool> marks;
  for (const Json& r : st["results"]) {
    EXPECT_EQ(r["label"], "General:WinPE/Malware.99!ml");
    marks[r["path"]] = r["quarantined"];
  }
  EXPECT_EQ(marks, (std::map<std::string, bool>{{PagePath(kept), false}, {PagePath(held), true}}));
  int missing_entries = 0;
  for (const Json& e : log_.Entries()) {
    missing_entries += e.value("action", "") == "Scan Engine" && e.value("source", "") == nowhere &&
                       e.value("detail", "") == "no such file or folder";
  }
  EXPECT_EQ(missing_entries, 1);

  // Entries taken off the list leave the state as well.
  Jobs().DropResults({kept});
  EXPECT_EQ(Jobs().get_scan_state()["results"].size(), 1u);
}

TEST_F(ScanJobsTest, NamedFilesGiveATotalAndNothingIsMissing) {
  std::string a = N(dir_.WriteFile("t/a.exe", "clean"));
  std::string b = N(dir_.WriteFile("t/b.txt", "clean"));
  RunJob(Json::array({a, Json::array({b})}));
  Json st = Jobs().get_scan_state();
  EXPECT_EQ(st["total"], 2);
  EXPECT_EQ(st["missing"], Json::array());
  EXPECT_EQ(st["results"], Json::array());
}

TEST_F(ScanJobsTest, AStoppedJobSaysSoUntilTheNextOne) {
  // One worker, so that the stop lands between the two files.
  ASSERT_TRUE(config_.Update("scan_workers", 1).is_number());
  std::string a = N(dir_.WriteFile("s/a.exe", "clean"));
  N(dir_.WriteFile("s/b.exe", "clean"));
  Gate gate;
  std::atomic<bool> inside{false};
  on_judge_ = [&](const std::string&) {
    inside = true;
    gate.Wait();
  };
  Jobs().start_scan(N(dir_.Child("s")));
  for (int i = 0; i < 500 && !inside; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(inside);
  EXPECT_FALSE(Jobs().get_scan_state()["stopping"]);
  Jobs().stop_scan();
  EXPECT_TRUE(Jobs().get_scan_state()["stopping"]);
  gate.Open();
  WaitJobsEnded(1);
  Json st = Jobs().get_scan_state();
  EXPECT_TRUE(st["stopped"]);
  EXPECT_FALSE(st["stopping"]);
  EXPECT_EQ(st["scanned"], 1);
  // The page and the log say it stopped, never that it completed.
  EXPECT_EQ(st["summary"]["params"]["stopped"], "true");
  EXPECT_EQ(Count(log_, "Scan Stopped"), 1);
  EXPECT_EQ(Count(log_, "Scan Completed"), 0);

  on_judge_ = nullptr;
  RunJob(a);
  EXPECT_FALSE(Jobs().get_scan_state()["stopped"]);
  EXPECT_EQ(Jobs().get_scan_state()["summary"]["params"]["stopped"], "false");
  EXPECT_EQ(Count(log_, "Scan Completed"), 1);
  // Stopping with nothing running marks nothing.
  Jobs().stop_scan();
  EXPECT_FALSE(Jobs().get_scan_state()["stopped"]);
}

// What one job found, in a form that does not depend on the order in which
// its workers finished.
struct JobOutcome {
  std::set<std::string> detections;  // relative to the scanned folder
  int64_t scanned = 0;
  int64_t errors = 0;
  std::string summary;
  std::multiset<std::string> lock_events;
  bool operator==(const JobOutcome&) const = default;
};

// The same tree judged by one worker and by several through the real
// verdict pipeline: detections (some sharing their content, so scans of one
// content meet in the cache), files that cannot be read, a file replaced by
// a folder before it is read, a file rewritten throughout the scan and
// quarantined files. The verdicts and counters must not depend on the
// number of workers.
TEST_F(ScanJobsTest, ManyWorkersFindWhatOneWorkerFinds) {
  VerdictPipeline pipeline(
      [] { return VerdictPipeline::Switches{}; },
      VerdictPipeline::Engines{
          [](const std::string& path, const platform::FileContents* contents,
             const engine::WholeFileStats*, bool) {
            // Without the bytes in hand (an empty file) the engine reads it.
            std::string read = contents ? std::string() : platform::ReadFileText(path).value_or("");
            std::string_view bytes =
                contents ? std::string_view(reinterpret_cast<const char*>(contents->bytes().data()),
                                            contents->size())
                         : std::string_view(read);
            if (bytes.starts_with("BREAKS")) throw std::runtime_error("engine broke");
            return bytes.starts_with("MALWARE") ? Verdict::Detected("General:WinPE/Malware.99!ml")
                                                : Verdict::Clean();
          },
          nullptr});
  std::atomic<bool> writing{true};
  std::string churning_name;
  deps_.safe_scan_engine = [&](const std::string& path) {
    if (BaseName(path) == "swapped.exe") {
      EXPECT_TRUE(platform::RemoveFile(path));
      EXPECT_TRUE(platform::CreateDirectories(path));
    }
    return pipeline.safe_scan_engine(path);
  };

  auto run = [&](int workers, const std::string& name) {
    std::string root = N(dir_.Child(name));
    for (int i = 0; i < 60; ++i) {
      std::string sub = "d" + std::to_string(i % 5) + "/";
      // Every seventh file is one of two malicious contents.
      std::string content = i % 7 == 0 ? "MALWARE " + std::to_string(i % 2) : "clean " + sub;
      std::string file =
          N(dir_.WriteFile(name + "/" + sub + "f" + std::to_string(i) + ".exe", content));
      if (i % 14 == 0) quarantined_.insert(file);
    }
    N(dir_.WriteFile(name + "/d1/broken.exe", "BREAKS the engine"));
    N(dir_.WriteFile(name + "/d2/swapped.exe", "MALWARE swapped"));
    std::string churning = N(dir_.WriteFile(name + "/d3/churning.exe", "clean 0"));
    writing = true;
    std::thread writer([&, churning] {
      for (int n = 0; writing; ++n) {
        // Rewritten in place: a reader sees it whole, cut short or empty.
        std::ofstream(churning, std::ios::binary | std::ios::trunc)
            << "clean " + std::string(n % 4096, 'x');
      }
    });

    EXPECT_TRUE(config_.Update("scan_workers", workers).is_number());
    {
      std::lock_guard lock(mutex_);
      lock_events_.clear();
    }
    RunJob(root);
    writing = false;
    writer.join();

    JobOutcome outcome;
    ScanState state = Jobs().state();
    for (const std::string& path : state.virus_results) {
      outcome.detections.insert(path.substr(root.size()));
    }
    EXPECT_EQ(outcome.detections.size(), state.virus_results.size());  // none twice
    outcome.scanned = state.scan_count;
    outcome.errors = state.scan_errors;
    outcome.summary = ScriptsWith("finishScan").back();
    for (const std::string& event : LockEvents()) {
      outcome.lock_events.insert(event.substr(0, event.find(' ') + 1) +
                                 event.substr(event.find(' ') + 1 + root.size()));
    }
    return outcome;
  };

  JobOutcome one = run(1, "one");
  JobOutcome many = run(4, "many");
  EXPECT_EQ(one.detections.size(), 9u);  // i = 0, 7, ..., 56
  EXPECT_EQ(one.scanned, 63);
  EXPECT_EQ(one.errors, 2);  // the file turned folder, and the one the engine fails on
  EXPECT_THAT(one.summary, Figures(9, 63, 2));
  EXPECT_EQ(one.lock_events.size(), 10u);  // five released and locked again
  EXPECT_EQ(many, one);
  EXPECT_EQ(ScriptsWith("addVirusResult").size(), 18u);
}

// Stopping a job whose workers are all busy: the job ends only after every
// worker has finished its file and given its quarantine lock back, and no
// file is started after the stop.
TEST_F(ScanJobsTest, AStoppedParallelJobLeavesNoWorkerAndNoLockReleased) {
  for (int i = 0; i < 40; ++i) {
    std::string file = N(dir_.WriteFile("s/f" + std::to_string(i) + ".exe", "MALWARE"));
    quarantined_.insert(file);
  }
  ASSERT_TRUE(config_.Update("scan_workers", 3).is_number());
  Gate gate;
  std::atomic<int> inside{0};
  on_judge_ = [&](const std::string&) {
    ++inside;
    gate.Wait();
  };
  Jobs().start_scan(N(dir_.Child("s")));
  for (int i = 0; i < 500 && inside < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(inside, 3);
  Jobs().stop_scan();
  gate.Open();
  WaitJobsEnded(1);
  // The summary is written after the workers are joined: nothing is judged
  // or held any more.
  EXPECT_EQ(Judged().size(), 3u);
  std::vector<std::string> events = LockEvents();
  EXPECT_EQ(events.size(), 6u);
  std::map<std::string, int> held;
  for (const std::string& e : events) {
    held[e.substr(e.find(' ') + 1)] += e.starts_with("release ") ? 1 : -1;
  }
  for (const auto& [path, n] : held) EXPECT_EQ(n, 0) << path;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Judged().size(), 3u);
  EXPECT_EQ(LockEvents().size(), 6u);
}

TEST(ScanWorkerCountTest, ZeroIsOnePerCoreAndLargeValuesAreCapped) {
  EXPECT_EQ(ScanJobs::WorkerCount(0), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(ScanJobs::WorkerCount(1), 1u);
  EXPECT_EQ(ScanJobs::WorkerCount(3), 3u);
  EXPECT_EQ(ScanJobs::WorkerCount(1000), 64u);
}

TEST_F(ScanJobsTest, ProgressIsSentAtMostEveryFiftyMilliseconds) {
  for (int i = 0; i < 20; ++i) N(dir_.WriteFile("p/f" + std::to_string(i) + ".txt", "x"));
  // Each look at the clock moves it on by 10 ms.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  deps_.now = [ticks] { return 1000.0 + 0.01 * (*ticks)++; };
  RunJob(N(dir_.Child("p")));
  size_t progress = ScriptsWith("updateScanProgress").size();
  EXPECT_GE(progress, 3u);
  EXPECT_LE(progress, 5u);
}

// A failure while a worker hands a found file on (here the page's window
// check) counts that file as not scanned; it does not end the program.
TEST_F(ScanJobsTest, AFailureBeforeAFileIsJudgedCountsItAsAnError) {
  for (int i = 0; i < 6; ++i) N(dir_.WriteFile("w/f" + std::to_string(i) + ".exe", "x"));
  ASSERT_TRUE(config_.Update("scan_workers", 3).is_number());
  auto calls = std::make_shared<std::atomic<int>>(0);
  deps_.page.has_window = [calls] {
    if ((*calls)++ == 0) throw std::runtime_error("page gone");
    return true;
  };
  RunJob(N(dir_.Child("w")));
  ScanState state = Jobs().state();
  EXPECT_EQ(state.scan_errors, 1);
  EXPECT_EQ(Judged().size(), 5u);
  bool warned = false;
  for (const Json& e : log_.Entries()) {
    warned |= e.value("action", "") == "Scan Engine" && e.value("detail", "") == "page gone";
  }
  EXPECT_TRUE(warned);
}

TEST_F(ScanJobsTest, DialogsAndDrives) {
  deps_.select_files = [] { return std::vector<std::string>{}; };
  std::string chosen = N(dir_.WriteFile("chosen/c.exe", "MALWARE"));
  deps_.select_folder = [&] { return std::vector<std::string>{N(dir_.Child("chosen"))}; };
  deps_.drive_roots = [&] { return std::vector<std::string>{N(dir_.Child("chosen"))}; };

  // A cancelled dialog: the cancel messages at once, and no job.
  Jobs().trigger_scan("file");
  ASSERT_EQ(direct_scripts_.size(), 1u);
  EXPECT_THAT(direct_scripts_[0], HasSubstr("scan.outcome.cancelled"));
  EXPECT_THAT(direct_scripts_[0], HasSubstr("},0]"));
  EXPECT_EQ(Jobs().state().generation, 0u);

  Jobs().trigger_scan("nonsense");
  EXPECT_EQ(Jobs().state().generation, 0u);

  Jobs().trigger_scan("path");
  WaitJobsEnded(1);
  EXPECT_THAT(Jobs().state().virus_results, ElementsAre(chosen));

  Jobs().trigger_scan("full");
  WaitJobsEnded(2);
  EXPECT_EQ(Jobs().state().generation, 2u);
  EXPECT_THAT(Jobs().state().virus_results, ElementsAre(chosen));
}

// The page gets the figures as a catalogue message; the log its own words,
// with what was not judged said only when it happened.
TEST(ScanMessagesTest, ThePageGetsFiguresAndTheLogWords) {
  ScanSummary summary{.count = 2, .judged = 15, .elapsed = 7};
  EXPECT_EQ(ScanSummaryMessage(summary),
            Json::parse(R"({"key": "scan.summary", "params": {"count": 2, "judged": 15,
                "elapsed": 7, "unscanned": 0, "skipped": 0, "stopped": "false"}})"));
  EXPECT_EQ(ScanSummaryDetail(summary), "Found 2 viruses, scanned 15 files, time 7s");
  summary.unscanned = 3;
  summary.skipped = 4;
  EXPECT_EQ(ScanSummaryDetail(summary),
            "Found 2 viruses, scanned 15 files, time 7s, 3 files could not be scanned, 4 files "
            "skipped by the executable-files setting");
  EXPECT_EQ(ScanCancelMessage()["key"], "scan.outcome.cancelled");
  EXPECT_EQ(DeleteSummaryMessage(1, 2)["params"], Json::parse(R"({"remaining": 1, "deleted": 2})"));
}

TEST(ScanExtensionTest, FromTheLastDotInLowerCase) {
  EXPECT_EQ(ScanExtension(JoinPath("dir.d", "A.TAR.EXE")), ".exe");
  EXPECT_EQ(ScanExtension(JoinPath("dir.d", "README")), "");
}

}  // namespace
}  // namespace zuvo
