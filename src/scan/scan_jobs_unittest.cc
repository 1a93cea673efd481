#include "scan/scan_jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <set>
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
  FakeRelease(std::vector<std::string>* events, std::string path)
      : events_(events), path_(std::move(path)) {
    events_->push_back("release " + path_);
  }
  ~FakeRelease() override { events_->push_back("relock " + path_); }
  void Dismiss() override {}

 private:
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
      return std::make_unique<FakeRelease>(&lock_events_, path);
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
    for (int i = 0; i < 1000 && Count(log_, "Scan Completed") < jobs; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(Count(log_, "Scan Completed"), jobs);
  }
  void RunJob(const Json& targets) {
    int before = Count(log_, "Scan Completed");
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
  RunJob(N(dir_.Child("scan")));

  // Only the three files whose extension is listed are judged.
  EXPECT_THAT(Judged(), UnorderedElementsAreArray(samples));
  ScanState state = Jobs().state();
  EXPECT_EQ(state.scan_count, 10);
  EXPECT_THAT(state.virus_results, UnorderedElementsAreArray(samples));
  EXPECT_EQ(ScriptsWith("addVirusResult").size(), 3u);
  EXPECT_THAT(ScriptsWith("addVirusResult")[0], HasSubstr("General:WinPE/Malware.99!ml"));
  ASSERT_EQ(ScriptsWith("finishScan").size(), 1u);
  std::string finish = ScriptsWith("finishScan")[0];
  EXPECT_THAT(finish, HasSubstr("Found 3 viruses, scanned 10 files, time 0s"));
  EXPECT_THAT(finish, HasSubstr("發現 3 個病毒，掃描 10 個檔案，耗時 0 秒"));
  EXPECT_THAT(finish, HasSubstr("},3]"));
  EXPECT_THAT(finish, Not(HasSubstr("could not")));  // nothing failed: nothing said
  EXPECT_EQ(Jobs().state().scan_errors, 0);
  EXPECT_EQ(Count(log_, "Virus Detected"), 3);
  for (const Json& e : log_.Entries()) {
    if (e.value("action", "") == "Virus Detected") {
      EXPECT_EQ(e["level"], "SCAN");
      EXPECT_EQ(e["hash"].get<std::string>().size(), 64u);
    }
    if (e.value("action", "") == "Scan Completed") {
      EXPECT_EQ(e["detail"], "Found 3 viruses, scanned 10 files, time 0s");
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
              HasSubstr("Found 1 viruses, scanned 4 files, time 0s, 2 files could not be scanned"));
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
              HasSubstr("Found 0 viruses, scanned 2 files, time 0s, 1 files could not be scanned"));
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
  EXPECT_THAT(ScriptsWith("finishScan").back(), HasSubstr("Found 1 viruses, scanned 1 files"));
}

// A folder listed and gone before the walk reached it (no privilege gets
// round that) is counted as not scanned, not passed over.
TEST_F(ScanJobsTest, AFolderThatCouldNotBeEnteredIsCountedAsAnError) {
  std::string a = N(dir_.WriteFile("v/a/a.exe", "clean"));
  std::string b = N(dir_.WriteFile("v/b/b.exe", "clean"));
  std::string gone;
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
              HasSubstr("Found 0 viruses, scanned 1 files, time 0s, 1 files could not be scanned"));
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

  // Found inside a folder the same file is only counted.
  RunJob(N(dir_.Child("f")));
  EXPECT_THAT(Judged(), ElementsAre(odd));
  EXPECT_EQ(Jobs().state().scan_count, 1);
  EXPECT_TRUE(Jobs().state().virus_results.empty());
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
  EXPECT_THAT(ScriptsWith("finishScan")[0], HasSubstr("Found 0 viruses, scanned 1 files"));
  // The old job stopped before its second file.
  EXPECT_EQ(Judged().size(), 2u);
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

TEST_F(ScanJobsTest, DialogsAndDrives) {
  deps_.select_files = [] { return std::vector<std::string>{}; };
  std::string chosen = N(dir_.WriteFile("chosen/c.exe", "MALWARE"));
  deps_.select_folder = [&] { return std::vector<std::string>{N(dir_.Child("chosen"))}; };
  deps_.drive_roots = [&] { return std::vector<std::string>{N(dir_.Child("chosen"))}; };

  // A cancelled dialog: the cancel messages at once, and no job.
  Jobs().trigger_scan("file");
  ASSERT_EQ(direct_scripts_.size(), 1u);
  EXPECT_THAT(direct_scripts_[0], HasSubstr("Scan cancelled"));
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

TEST(ScanMessagesTest, ElevenLanguagesWithTheFiguresFilledIn) {
  Json summary = ScanSummaryMessages(2, 15, 7);
  EXPECT_EQ(summary.size(), 11u);
  for (const std::string& key : LanguageKeys()) EXPECT_TRUE(summary.contains(key)) << key;
  EXPECT_EQ(summary["english_switch"], "Found 2 viruses, scanned 15 files, time 7s");
  EXPECT_EQ(summary["russian_switch"], "Найдено 2 вирусов, проверено 15 файлов, время 7с");
  EXPECT_EQ(ScanCancelMessages()["french_switch"], "Analyse annulée");
  EXPECT_EQ(DeleteSummaryMessages(1, 2)["english_switch"], "Remaining 1 viruses, deleted 2 files.");
}

// The count of files not scanned is one more clause after each usual text,
// and only when there are any: the usual summary stays as it was.
TEST(ScanMessagesTest, FilesNotScannedAreAddedInEachLanguageOnlyWhenThereAreAny) {
  Json usual = ScanSummaryMessages(2, 15, 7);
  EXPECT_EQ(ScanSummaryMessages(2, 15, 7, 0), usual);
  Json with = ScanSummaryMessages(2, 15, 7, 3);
  const std::map<std::string, std::string> kAdded = {
      {"traditional_switch", "，3 個檔案無法掃描"},
      {"simplified_switch", "，3 个文件无法扫描"},
      {"english_switch", ", 3 files could not be scanned"},
      {"japanese_switch", "。3 個のファイルをスキャンできませんでした"},
      {"korean_switch", ", 파일 3개 검사 실패"},
      {"french_switch", ", 3 fichiers n'ont pas pu être analysés"},
      {"spanish_switch", ", 3 archivos no se pudieron escanear"},
      {"hindi_switch", ", 3 फ़ाइलें स्कैन नहीं की जा सकीं"},
      {"arabic_switch", "، تعذر فحص 3 ملفات"},
      {"russian_switch", ", не удалось проверить 3 файлов"},
      {"slovenian_switch", ", 3 datotek ni bilo mogoče skenirati"},
  };
  ASSERT_EQ(with.size(), 11u);
  for (const std::string& key : LanguageKeys()) {
    ASSERT_TRUE(kAdded.count(key)) << key;
    EXPECT_EQ(with[key], usual[key].get<std::string>() + kAdded.at(key)) << key;
  }
}

TEST(ScanExtensionTest, FromTheLastDotInLowerCase) {
  EXPECT_EQ(ScanExtension(JoinPath("dir.d", "A.TAR.EXE")), ".exe");
  EXPECT_EQ(ScanExtension(JoinPath("dir.d", "README")), "");
}

}  // namespace
}  // namespace zuvo
