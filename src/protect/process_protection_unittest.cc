#include "protect/process_protection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/paths.h"
#include "platform/process.h"
#include "processes/process_identity.h"
#include "tests/support/log_entries.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace zuvo::protect {
namespace {

using zuvo::testing::SpawnedProcess;
using zuvo::testing::TempDir;
using zuvo::testing::TestChildProgram;
using zuvo::testing::WaitUntil;

constexpr char kMarker[] = "ZUVO-TEST-DETECT";

#if defined(__linux__)
constexpr bool kLinux = true;
#else
constexpr bool kLinux = false;
#endif

// The scheduling state of a process from /proc/<pid>/stat ('T': stopped);
// '?' when it cannot be read.
char ProcState(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Lets a held judgement go before the protection that waits for it ends,
// also when an assertion leaves the test early.
struct ReleaseOnExit {
  class FakeEngine& engine;
  ~ReleaseOnExit();
};

// Judges a file detected when its content holds the marker. A file whose
// name holds "slow" is held in judgement until Release().
class FakeEngine {
 public:
  engine::Verdict Scan(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::unique_lock lock(mutex_);
    scanned_.push_back(path);
    if (path.find("slow") != std::string::npos) {
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    if (content.str().find(kMarker) != std::string::npos) return engine::Verdict::Detected("Test");
    return engine::Verdict::Clean();
  }
  bool Holding() {
    std::lock_guard lock(mutex_);
    return held_ > 0;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> Scanned() {
    std::lock_guard lock(mutex_);
    return scanned_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> scanned_;
  int held_ = 0;
  bool released_ = false;
};

// Run once with the poll alone and once with exec events where there are any.
ReleaseOnExit::~ReleaseOnExit() {
  engine.Release();
}

class ProcessProtectionTest : public ::testing::TestWithParam<bool> {
 protected:
  ProcessProtectionTest()
      : log_(dir_.Child("Report.json")), config_(log_, dir_.Child("Config.json")) {
    config_.Load();
    config_.Put("process_switch", true);
  }
  ~ProcessProtectionTest() override { engine_.Release(); }

  std::unique_ptr<ProcessProtection> Make(
      std::chrono::milliseconds max_freeze = std::chrono::seconds(15)) {
    return Make(engine_, max_freeze);
  }
  std::unique_ptr<ProcessProtection> Make(FakeEngine& engine,
                                          std::chrono::milliseconds max_freeze) {
    return std::make_unique<ProcessProtection>(ProcessProtection::Deps{
        .config = config_,
        .log = log_,
        .file_zuvo = TestChildProgram(),
        .path_system = kLinux ? "/" : "C:\\Windows",
        .safe_scan_engine = [&engine](const std::string& p) { return engine.Scan(p); },
        .is_in_whitelist = [](const std::string&) { return false; },
        .cloud_check = [](const std::string&) {},
        // Only our own children, whatever goes wrong.
        .scope = DescendantsOf(platform::CurrentProcessId()),
        .max_freeze = max_freeze,
        .use_process_events = GetParam(),
    });
  }

  std::vector<Json> Entries(const std::string& action) {
    return zuvo::testing::LogEntries(log_, action);
  }

  TempDir dir_;
  EventLog log_;
  ConfigStore config_;
  FakeEngine engine_;
};

TEST_P(ProcessProtectionTest, EndsANewProcessNamingADetectedFileAndOnlyThat) {
  // The space makes the command line quote it: a bare path after the
  // program's own would be read as one long path on Windows.
  std::string evil = dir_.WriteFile("evil file.dll", std::string("MZ") + kMarker);
  auto older = SpawnedProcess::Start(TestChildProgram(), {"sleep", evil});
  ASSERT_TRUE(older);
  // Idle in its loop: its start is over, exec and all.
  if (kLinux) {
    ASSERT_TRUE(WaitUntil([&] { return ProcState(older->pid()) == 'S'; }));
  }
  auto protection = Make();
  ASSERT_TRUE(protection->Start());
  ASSERT_TRUE(protection->running());
  std::vector<Json> started = Entries("Process Protection");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["detail"], "New processes found by " + protection->source());
  if (!GetParam()) {
    EXPECT_EQ(protection->source(), "poll");
  }
  RecordProperty("source", protection->source());
  // Our own context-menu scan start is left alone even with a detected file.
  auto own_scan = SpawnedProcess::Start(TestChildProgram(), {"-scan", evil});
  auto fresh = SpawnedProcess::Start(TestChildProgram(), {"sleep", evil});
  ASSERT_TRUE(own_scan && fresh);
  EXPECT_TRUE(fresh->WaitExit(std::chrono::seconds(20)));
  protection->Stop();
  EXPECT_FALSE(protection->running());

  std::vector<Json> blocks = Entries("Process Block");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["level"], "BLOCK");
  EXPECT_EQ(blocks[0]["pid"], fresh->pid());
  EXPECT_TRUE(PathEqual(blocks[0]["source"].get<std::string>(), evil));
  EXPECT_EQ(blocks[0]["hash"], *CalcFileHash(evil));
  EXPECT_FALSE(older->Exited());
  EXPECT_FALSE(own_scan->Exited());
  if (kLinux) {
    EXPECT_NE(ProcState(older->pid()), 'T');
    EXPECT_NE(ProcState(own_scan->pid()), 'T');
  }
}

// The process stays frozen while its files are judged exactly when
// suspend_switch is on, and goes on once the judgement is clean.
TEST_P(ProcessProtectionTest, FreezesDuringTheCheckOnlyWhenAskedAndResumesAClean) {
  if (!kLinux) GTEST_SKIP() << "reads the stopped state from /proc";
  for (bool suspend : {true, false}) {
    SCOPED_TRACE(suspend);
    FakeEngine engine;
    config_.Put("suspend_switch", suspend);
    std::string slow = dir_.WriteFile("slow.dll", "MZ clean");
    auto protection = Make(engine, std::chrono::seconds(15));
    ReleaseOnExit release{engine};
    ASSERT_TRUE(protection->Start());
    // A shell that ends on its own once it may go on.
    auto child = SpawnedProcess::Start("/bin/sh", {"-c", "sleep 0.2", slow});
    ASSERT_TRUE(child);
    ASSERT_TRUE(WaitUntil([&] { return engine.Holding(); }));
    // A stop takes hold when the child next leaves the kernel (an exec
    // ends first), so it is waited for.
    if (suspend) {
      EXPECT_TRUE(WaitUntil([&] { return ProcState(child->pid()) == 'T'; }));
    } else {
      EXPECT_NE(ProcState(child->pid()), 'T');
    }
    engine.Release();
    EXPECT_TRUE(child->WaitExit(std::chrono::seconds(20)));
    protection->Stop();
  }
  EXPECT_TRUE(Entries("Process Block").empty());
}

// Every way a frozen process is let go while its check is still running.
TEST_P(ProcessProtectionTest, FrozenProcessesGoOnWhileTheirCheckRuns) {
  if (!kLinux) GTEST_SKIP() << "reads the stopped state from /proc";
  enum class Way { kResumeAll, kStop, kTimeLimit };
  for (Way way : {Way::kResumeAll, Way::kStop, Way::kTimeLimit}) {
    SCOPED_TRACE(static_cast<int>(way));
    FakeEngine engine;
    std::string slow = dir_.WriteFile("slow.dll", "MZ clean");
    auto protection = Make(engine, way == Way::kTimeLimit ? std::chrono::milliseconds(300)
                                                          : std::chrono::milliseconds(60000));
    std::thread stopper;
    struct Join {
      std::thread& t;
      ~Join() {
        if (t.joinable()) t.join();
      }
    } join{stopper};
    ReleaseOnExit release{engine};  // before the stopper is joined
    ASSERT_TRUE(protection->Start());
    auto child = SpawnedProcess::Start(TestChildProgram(), {"sleep", slow});
    ASSERT_TRUE(child);
    ASSERT_TRUE(WaitUntil([&] { return engine.Holding(); }));
    // (Under the time limit it may have gone on already on a busy machine.)
    if (way != Way::kTimeLimit) {
      ASSERT_TRUE(WaitUntil([&] { return ProcState(child->pid()) == 'T'; }));
    }
    if (way == Way::kResumeAll) protection->ResumeAll();
    if (way == Way::kStop) stopper = std::thread([&] { protection->Stop(); });
    EXPECT_TRUE(WaitUntil([&] { return ProcState(child->pid()) != 'T'; }));
    engine.Release();
    if (stopper.joinable()) stopper.join();
    protection->Stop();
    EXPECT_FALSE(child->Exited());
    EXPECT_NE(ProcState(child->pid()), 'T');
  }
}

TEST_P(ProcessProtectionTest, NoVerdictsAfterStop) {
  std::string evil = dir_.WriteFile("evil file.dll", std::string("MZ") + kMarker);
  auto protection = Make();
  ASSERT_TRUE(protection->Start());
  protection->Stop();
  auto child = SpawnedProcess::Start(TestChildProgram(), {"sleep", evil});
  ASSERT_TRUE(child);
  // Several poll periods: a watch still alive would have met the child.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(engine_.Scanned().empty());
  EXPECT_FALSE(child->Exited());
  EXPECT_TRUE(Entries("Process Block").empty());
}

// The switch turned off ends the watch by itself (both finders); the Start
// that comes with the switch on again watches anew.
TEST_P(ProcessProtectionTest, TheSwitchOffEndsTheWatchAndAStartWatchesAgain) {
  std::string evil = dir_.WriteFile("evil file.dll", std::string("MZ") + kMarker);
  auto protection = Make();
  ASSERT_TRUE(protection->Start());
  config_.Put("process_switch", false);
  ASSERT_TRUE(WaitUntil([&] { return !protection->running(); }));
  EXPECT_FALSE(protection->Start()) << "off: nothing starts";

  config_.Put("process_switch", true);
  ASSERT_TRUE(protection->Start());
  EXPECT_TRUE(protection->running());
  auto fresh = SpawnedProcess::Start(TestChildProgram(), {"sleep", evil});
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->WaitExit(std::chrono::seconds(20)));
  protection->Stop();  // the check that ended it has written its entry by then
  EXPECT_EQ(Entries("Process Block").size(), 1u);
  EXPECT_EQ(Entries("Process Protection").size(), 2u);
  for (const Json& e : log_.Entries()) EXPECT_NE(e["level"], "WARN") << e.dump();
}

TEST_P(ProcessProtectionTest, EndsAProcessWithADetectedModuleButLeavesSystemOnes) {
  if (!kLinux) GTEST_SKIP() << "builds a Linux shared object";
  // A real library with the marker appended still loads.
  std::string library;
  for (const char* candidate : {"/lib/x86_64-linux-gnu/libdl.so.2", "/usr/lib/libdl.so.2",
                                "/lib64/libdl.so.2", "/lib/x86_64-linux-gnu/libm.so.6"}) {
    if (std::filesystem::exists(candidate)) {
      library = candidate;
      break;
    }
  }
  if (library.empty()) GTEST_SKIP() << "no library to copy";
  std::string module = dir_.Child("marked.so");
  std::filesystem::copy_file(library, module);
  { std::ofstream(module, std::ios::binary | std::ios::app) << kMarker; }
  // The module is named by no command line: only the walk finds it.
  std::string script = dir_.WriteFile("run.sh", "LD_PRELOAD=" + module + " exec /bin/sleep 20\n");
  config_.Put("suffix_switch", false);

  auto protection = Make();
  ASSERT_TRUE(protection->Start());
  auto child = SpawnedProcess::Start("/bin/sh", {script});
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->WaitExit(std::chrono::seconds(20)));
  protection->Stop();

  std::vector<Json> blocks = Entries("Process DLL Block");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["pid"], child->pid());
  EXPECT_TRUE(PathEqual(blocks[0]["source"].get<std::string>(), module));
  EXPECT_EQ(blocks[0]["hash"], *CalcFileHash(module));
  EXPECT_TRUE(Entries("Process Block").empty());
  for (const std::string& path : engine_.Scanned()) {
    EXPECT_NE(path.rfind("/usr/lib/", 0), 0u) << path;
    EXPECT_NE(path.rfind("/lib/", 0), 0u) << path;
  }
}

// One check at a time on a real child, through the steps that pick what is
// judged: which file is blamed, and when nothing is.
TEST_P(ProcessProtectionTest, ChecksTheRightTargets) {
  if (GetParam()) GTEST_SKIP() << "no finder involved";
  std::string first = dir_.WriteFile("first evil.dll", std::string("MZ") + kMarker);
  std::string second = dir_.WriteFile("second evil.dll", std::string("MZ") + kMarker);
  std::string text = dir_.WriteFile("evil notes.txt", kMarker);
  std::string clean = dir_.WriteFile("clean lib.dll", "MZ");
  // Explorer showing a file: our helper under Explorer's name.
  std::string explorer = dir_.Child("explorer.exe");
  std::filesystem::copy_file(TestChildProgram(), explorer);
  struct Case {
    std::vector<std::string> args;
    bool suffix_switch;
    std::string whitelisted;  // a path judged whitelisted
    std::string blamed;       // empty: the process goes on
    std::string program = TestChildProgram();
  };
  const std::vector<Case> cases = {
      {{"sleep", first, second}, true, "", first},  // only the first detection counts
      {{"sleep", clean, second}, true, "", second},
      // The image whitelisted, a named file not.
      {{"sleep", first}, true, TestChildProgram(), first},
      {{"sleep", first}, true, first, ""},
      {{"sleep", text}, true, "", ""},  // not an extension worth judging
      {{"sleep", text}, false, "", text},
      {{"-scan", first}, true, "", ""},  // our own scan start
      {{"/select,", first}, true, "", "", explorer},
      {{"sleep", first}, true, "", first, explorer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + (c.suffix_switch ? " suffix" : "") + " wl=" + c.whitelisted);
    config_.Put("suffix_switch", c.suffix_switch);
    auto protection = std::make_unique<ProcessProtection>(ProcessProtection::Deps{
        .config = config_,
        .log = log_,
        .file_zuvo = TestChildProgram(),
        .path_system = kLinux ? "/" : "C:\\Windows",
        .safe_scan_engine = [this](const std::string& p) { return engine_.Scan(p); },
        .is_in_whitelist = [&](const std::string& p) { return PathEqual(p, c.whitelisted); },
        .cloud_check = [](const std::string&) {},
        .scope = DescendantsOf(platform::CurrentProcessId()),
        .use_process_events = false,
    });
    log_.Clear(std::nullopt);
    auto child = SpawnedProcess::Start(c.program, c.args);
    ASSERT_TRUE(child);
    std::shared_ptr<platform::ProcessHandle> handle =
        platform::ProcessHandle::Open(child->pid(), platform::ProcessHandle::Access::kAll);
    ASSERT_TRUE(handle);
    // Until the child runs its own program the command line is ours.
    ASSERT_TRUE(WaitUntil(
        [&] { return get_process_cmdline(*handle).find(c.args.back()) != std::string::npos; }));
    bool ended = protection->handle_new_process(child->pid(), handle, 0);
    std::vector<Json> blocks = Entries("Process Block");
    EXPECT_EQ(ended, !c.blamed.empty());
    if (c.blamed.empty()) {
      EXPECT_TRUE(blocks.empty());
      EXPECT_FALSE(child->Exited());
    } else {
      ASSERT_EQ(blocks.size(), 1u);
      EXPECT_TRUE(PathEqual(blocks[0]["source"].get<std::string>(), c.blamed));
      EXPECT_TRUE(child->WaitExit(std::chrono::seconds(10)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ProcessProtectionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Events" : "PollOnly"; });

}  // namespace
}  // namespace zuvo::protect
