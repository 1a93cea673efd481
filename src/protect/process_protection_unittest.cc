#include "protect/process_protection.h"

#include <gtest/gtest.h>
#if defined(__linux__)
#include <sys/stat.h>
#include <unistd.h>
#endif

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
#if defined(__linux__)
#include "tests/support/run_program.h"
#include "tests/support/scratch_mount.h"
#endif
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
    // Never more than the head: a huge file that got here is a fault the
    // test should report, not a reason to fill the machine's memory.
    std::ifstream in(path, std::ios::binary);
    std::string head(1 << 20, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    std::stringstream content;
    content << head;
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

  // The helper program under the name of one that runs what it is given.
  std::string Runner() {
    std::string path = dir_.Child(kLinux ? "python3" : "cscript.exe");
    if (!std::filesystem::exists(path)) std::filesystem::copy_file(TestChildProgram(), path);
    return path;
  }

  std::vector<Json> Entries(const std::string& action) {
    return zuvo::testing::LogEntries(log_, action);
  }

  TempDir dir_;
  EventLog log_;
  ConfigStore config_;
  FakeEngine engine_;
};

// A program that runs what it is given is ended for a detected file its
// command line names; one that merely names it (cat, ls, an editor) is not.
TEST_P(ProcessProtectionTest, EndsAProgramRunningADetectedFileButNotOneNamingIt) {
  // The space makes the command line quote it: a bare path after the
  // program's own would be read as one long path on Windows.
  std::string evil = dir_.WriteFile("evil file.dll", std::string("MZ") + kMarker);
  std::string runner = Runner();
  auto older = SpawnedProcess::Start(runner, {"sleep", evil});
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
  EXPECT_FALSE(protection->judges_before_start());
  RecordProperty("source", protection->source());
  // Our own context-menu scan start is left alone even with a detected file.
  auto own_scan = SpawnedProcess::Start(TestChildProgram(), {"-scan", evil});
  auto namer = SpawnedProcess::Start(TestChildProgram(), {"sleep", evil});
  auto fresh = SpawnedProcess::Start(runner, {"sleep", evil});
  ASSERT_TRUE(own_scan && namer && fresh);
  EXPECT_TRUE(fresh->WaitExit(std::chrono::seconds(20)));
  // The namer's check has had as long as the runner's.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
  EXPECT_FALSE(namer->Exited());
  if (kLinux) {
    EXPECT_NE(ProcState(older->pid()), 'T');
    EXPECT_NE(ProcState(own_scan->pid()), 'T');
  }
}

// On Linux a stop is seen by the parent shell's job control ("Stopped"),
// so no process is ever held while it is judged, whatever suspend_switch
// says; a clean one simply goes on.
TEST_P(ProcessProtectionTest, NeverStopsAProcessWhileItIsJudged) {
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
    auto child = SpawnedProcess::Start("/bin/sh", {"-c", "sleep 0.5", slow});
    ASSERT_TRUE(child);
    ASSERT_TRUE(WaitUntil([&] { return engine.Holding(); }));
    for (int i = 0; i < 10; ++i) {
      EXPECT_NE(ProcState(child->pid()), 'T');
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    engine.Release();
    EXPECT_TRUE(child->WaitExit(std::chrono::seconds(20)));
    protection->Stop();
  }
  EXPECT_TRUE(Entries("Process Block").empty());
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
  // A program that runs what it is given: one that only names the file
  // would be left alone.
  auto fresh = SpawnedProcess::Start(Runner(), {"sleep", evil});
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
  std::string plain = dir_.WriteFile("plain-evil.dll", std::string("MZ") + kMarker);
  dir_.WriteFile("relative-evil.dll", std::string("MZ") + kMarker);
  std::string runner = Runner();
  // Explorer showing a file: our helper under Explorer's name.
  std::string explorer = dir_.Child("explorer.exe");
  std::filesystem::copy_file(TestChildProgram(), explorer);
  struct Case {
    std::vector<std::string> args;
    bool suffix_switch;
    std::string whitelisted;  // a path judged whitelisted
    std::string blamed;       // empty: the process goes on
    std::string program;      // empty: the runner
    std::string wait_image;   // the image the child runs once it is ready
  };
  std::vector<Case> cases = {
      {{"sleep", first, second}, true, "", first},  // only the first detection counts
      {{"sleep", clean, second}, true, "", second},
      // After a quoted argument the bare ones still count.
      {{"sleep", clean, plain}, true, "", plain},
      {{"sleep", "-f" + plain}, true, "", plain},  // glued to an option
      {{"sleep", "--input=" + plain}, true, "", plain},
      // The image whitelisted, a named file not.
      {{"sleep", first}, true, runner, first},
      {{"sleep", first}, true, first, ""},
      {{"sleep", text}, true, "", ""},  // not an extension worth judging
      {{"sleep", text}, false, "", text},
      {{"-scan", first}, true, "", "", TestChildProgram()},  // our own scan start
      {{"/select,", first}, true, "", "", explorer},
      {{"sleep", first}, true, "", "", explorer},  // names it: no runner
      {{"sleep", first}, true, "", "", TestChildProgram()},
  };
  if (kLinux) {
    // Relative to the process's own folder, not ours.
    cases.push_back(
        {{"-c", "cd '" + dir_.path() + "' && exec '" + runner + "' sleep relative-evil.dll"},
         true,
         "",
         dir_.Child("relative-evil.dll"),
         "/bin/sh",
         runner});
  }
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
    auto child = SpawnedProcess::Start(c.program.empty() ? runner : c.program, c.args);
    ASSERT_TRUE(child);
    std::shared_ptr<platform::ProcessHandle> handle =
        platform::ProcessHandle::Open(child->pid(), platform::ProcessHandle::Access::kAll);
    ASSERT_TRUE(handle);
    // Until the child runs its own program the command line is ours.
    ASSERT_TRUE(WaitUntil([&] {
      return c.wait_image.empty()
                 ? get_process_cmdline(*handle).find(c.args.back()) != std::string::npos
                 : PathEqual(get_process_file(*handle), c.wait_image);
    }));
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

#if defined(__linux__)
// A detected program run from memory, where the kernel is not asked about
// it before it runs, is ended once started; the status view says so.
TEST_P(ProcessProtectionTest, EndsADetectedProgramRunFromMemory) {
  if (!kLinux) GTEST_SKIP() << "memfd_create and execveat";
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 to start it";
  std::string evil = dir_.Child("evil-in-memory");
  std::filesystem::copy_file(ZUVO_MARKER_PROGRAM, evil);
  { std::ofstream(evil, std::ios::binary | std::ios::app) << kMarker; }
  auto protection = Make();
  ASSERT_TRUE(protection->Start());
  // The file is named only in the environment: the starter itself names
  // nothing on its command line.
  std::string starter =
      "import os\n"
      "fd = os.memfd_create('evil')\n"
      "os.write(fd, open(os.environ['SOURCE'], 'rb').read())\n"
      "os.execve(fd, ['evil', '30'], dict(os.environ))\n";
  std::string script = dir_.WriteFile("start-from-memory", starter);
  std::string mark = dir_.Child("mark");
  auto begin = std::chrono::steady_clock::now();
  zuvo::testing::ProgramRun run = zuvo::testing::RunProgram(
      {"/usr/bin/python3", script}, {{"SOURCE", evil}, {"ZUVO_MARK", mark}});
  protection->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
  std::vector<Json> blocks = Entries("Process Block");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_NE(blocks[0]["source"].get<std::string>().find("memfd:evil"), std::string::npos);
  EXPECT_EQ(blocks[0]["hash"], *CalcFileHash(evil));
  EXPECT_EQ(run.signal, SIGKILL);
}

// A file another user names is read for them only if they could read it:
// naming a root-only file gets nothing judged and nobody ended.
TEST_P(ProcessProtectionTest, ReadsNamedFilesOnlyAsTheirUserCould) {
  if (!kLinux || geteuid() != 0) GTEST_SKIP() << "runs a child as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  chmod(dir_.path().c_str(), 0755);
  std::string runner = Runner();
  chmod(runner.c_str(), 0755);
  std::string secret = dir_.WriteFile("secret.dll", std::string("MZ") + kMarker);
  std::string open_file = dir_.WriteFile("open.dll", std::string("MZ") + kMarker);
  chmod(secret.c_str(), 0600);
  chmod(open_file.c_str(), 0644);
  auto protection = Make();
  ASSERT_TRUE(protection->Start());
  // A user id no account has, with no groups: nothing of root's is theirs.
  auto as_other = [&](const std::string& file) {
    return SpawnedProcess::Start("/usr/bin/setpriv", {"--reuid=54321", "--regid=54321",
                                                      "--clear-groups", runner, "sleep", file});
  };
  auto named_secret = as_other(secret);
  auto named_open = as_other(open_file);
  ASSERT_TRUE(named_secret && named_open);
  EXPECT_TRUE(named_open->WaitExit(std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  protection->Stop();
  EXPECT_FALSE(named_secret->Exited());
  for (const std::string& path : engine_.Scanned()) EXPECT_NE(path, secret);
  std::vector<Json> blocks = Entries("Process Block");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["source"], open_file);
}

// Huge files named on command lines hold nobody up: they are not read
// whole, and no other process waits for their checks.
TEST_P(ProcessProtectionTest, HugeNamedFilesDelayNoOneElse) {
  if (!kLinux) GTEST_SKIP() << "makes sparse files the POSIX way";
  std::string runner = Runner();
  std::vector<std::unique_ptr<SpawnedProcess>> namers;
  auto protection = Make();
  ASSERT_TRUE(protection->Start());
  for (int i = 0; i < 16; ++i) {
    std::string huge = dir_.Child("huge" + std::to_string(i) + ".exe");
    { std::ofstream(huge) << "MZ"; }
    std::filesystem::resize_file(huge, uint64_t{2} << 40);  // 2 TB, sparse
    namers.push_back(SpawnedProcess::Start(runner, {"sleep", huge}));
    ASSERT_TRUE(namers.back());
  }
  for (int i = 0; i < 20; ++i) {
    auto before = std::chrono::steady_clock::now();
    zuvo::testing::ProgramRun run = zuvo::testing::RunProgram({"/bin/true"});
    EXPECT_TRUE(run.ran_to_exit());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << i;
  }
  protection->Stop();
  for (const std::string& path : engine_.Scanned()) {
    EXPECT_EQ(path.find("huge"), std::string::npos) << path;
  }
  for (auto& namer : namers) EXPECT_FALSE(namer->Exited());
}

// An interactive shell on a terminal, its user typing short commands one
// after another, sees nothing of the protection: no job is ever reported
// stopped and every command runs. As root the programs it starts from a
// mount of the test's own are judged before they run, too.
TEST_P(ProcessProtectionTest, InteractiveShellWorksAsBefore) {
  if (!kLinux) GTEST_SKIP() << "a POSIX shell under a pseudo-terminal";
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1)";
  zuvo::testing::ScratchMount mount;
  std::string program = "/bin/true";
  ProcessProtection::Deps deps{
      .config = config_,
      .log = log_,
      .file_zuvo = TestChildProgram(),
      .path_system = "/",
      .safe_scan_engine = [this](const std::string& p) { return engine_.Scan(p); },
      .is_in_whitelist = [](const std::string&) { return false; },
      .cloud_check = [](const std::string&) {},
      .scope = DescendantsOf(platform::CurrentProcessId()),
      .use_process_events = GetParam(),
  };
  if (!mount.path().empty()) {
    program = mount.path() + "/tool";
    std::filesystem::copy_file(ZUVO_MARKER_PROGRAM, program);
    deps.use_permission_events = true;
    deps.guard_mounts = {mount.path()};
  }
  config_.Put("suspend_switch", true);
  ProcessProtection protection(std::move(deps));
  ASSERT_TRUE(protection.Start());
  EXPECT_EQ(protection.judges_before_start(), !mount.path().empty())
      << protection.before_start_error();
  if (!mount.path().empty()) {
    Json mode = protection.mode();
    EXPECT_EQ(mode["judged"], "before_start");
    EXPECT_EQ(mode["watched"], Json::array({mount.path()}));
    EXPECT_EQ(mode["can_hold"], false);
  }

  std::string commands;
  for (int i = 0; i < 200; ++i) {
    const char* kinds[] = {"date >/dev/null", "id >/dev/null", "ls / >/dev/null", program.c_str()};
    commands += std::string(kinds[i % 4]) + "; echo done-" + std::to_string(i) + "\n";
  }
  commands += "exit\n";
  std::string input = dir_.WriteFile("typed", commands);
  // script gives bash a terminal of its own; its job control is on.
  zuvo::testing::ProgramRun run = zuvo::testing::RunProgram(
      {"/bin/sh", "-c",
       "/usr/bin/script -qfec 'bash --norc --noprofile -i' /dev/null < '" + input + "'"});
  protection.Stop();
  EXPECT_EQ(run.output.find("Stopped"), std::string::npos) << run.output.substr(0, 2000);
  for (int i = 0; i < 200; i += 37) {
    EXPECT_NE(run.output.find("done-" + std::to_string(i) + "\r\n"), std::string::npos) << i;
  }
  EXPECT_NE(run.output.find("done-199"), std::string::npos) << run.output.substr(0, 2000);
  EXPECT_TRUE(Entries("Process Block").empty());
  if (!mount.path().empty()) EXPECT_FALSE(engine_.Scanned().empty()) << "the tool was not judged";
}

#endif  // defined(__linux__)

INSTANTIATE_TEST_SUITE_P(Sources, ProcessProtectionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Events" : "PollOnly"; });

}  // namespace
}  // namespace zuvo::protect
