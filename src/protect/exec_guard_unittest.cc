#include "protect/exec_guard.h"

// Permission events are a Linux kernel interface; elsewhere the guard never
// starts and there is nothing of it to run.
#if defined(__linux__)

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/paths.h"
#include "platform/process.h"
#include "tests/support/log_entries.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace zuvo::protect {
namespace {

using namespace std::chrono_literals;
using zuvo::testing::ProgramRun;
using zuvo::testing::RunProgram;

constexpr char kMarker[] = "ZUVO-TEST-DETECT";

// At most the first megabyte: a huge file that got this far is the fault to
// report, not a reason to fill the machine's memory.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(1 << 20, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// Detects a file whose content holds the marker; holds one whose name holds
// "slow" until released. Paths the guard gives are of its descriptors, so
// the name is looked up through them.
class MarkerEngine {
 public:
  engine::Verdict Scan(const std::string& path) {
    std::error_code ec;
    std::string name = std::filesystem::read_symlink(path, ec).string();
    std::unique_lock lock(mutex_);
    ++scans_;
    if (name.find("slow") != std::string::npos) {
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    lock.unlock();
    return ReadAll(path).find(kMarker) != std::string::npos ? engine::Verdict::Detected("Test")
                                                            : engine::Verdict::Clean();
  }
  int scans() {
    std::lock_guard lock(mutex_);
    return scans_;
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

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int scans_ = 0;
  int held_ = 0;
  bool released_ = false;
};

class ExecGuardTest : public ::testing::Test {
 protected:
  ExecGuardTest() : log_(dir_.Child("Report.json")), config_(log_, dir_.Child("Config.json")) {
    config_.Load();
  }
  ~ExecGuardTest() override { engine_.Release(); }

  void SetUp() override {
    if (mount_.path().empty()) GTEST_SKIP() << "needs root to mount a tmpfs";
    root_ = mount_.path();
    mark_ = dir_.Child("mark");
    // Made before the guard watches: writing them is no business of its.
    clean_ = Copy(ZUVO_MARKER_PROGRAM, "clean", "");
    evil_ = Copy(ZUVO_MARKER_PROGRAM, "evil", kMarker);
    std::string error;
    guard_ = ExecGuard::Start(
        ExecGuard::Deps{
            .config = config_,
            .log = log_,
            .safe_scan_engine = [this](const std::string& p) { return engine_.Scan(p); },
            .is_in_whitelist = [](const std::string&) { return false; },
            .cloud_check = [](const std::string&) {},
            // Only what this test starts, on the mount it made.
            .scope = DescendantsOf(platform::CurrentProcessId()),
            .mounts = {root_},
        },
        &error);
    ASSERT_TRUE(guard_) << error;
  }

  // A copy of `from` on the scratch mount with `tail` appended, executable.
  std::string Copy(const std::string& from, const std::string& name, const std::string& tail) {
    std::string path = root_ + "/" + name;
    std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
    std::ofstream(path, std::ios::binary | std::ios::app) << tail;
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = root_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), 0755);
    return path;
  }

  ProgramRun Run(const std::vector<std::string>& argv) {
    return RunProgram(argv, {{"ZUVO_MARK", mark_}}, root_);
  }
  std::vector<Json> Blocks() { return zuvo::testing::LogEntries(log_, "Process Block"); }

  zuvo::testing::ScratchMount mount_;
  zuvo::testing::TempDir dir_;
  EventLog log_;
  ConfigStore config_;
  MarkerEngine engine_;
  std::string root_, mark_, clean_, evil_;
  std::unique_ptr<ExecGuard> guard_;
};

// However a detected program or library is started, not one of its
// instructions runs: neither a constructor nor main leaves its mark.
TEST_F(ExecGuardTest, DetectedCodeNeverRuns) {
  std::string library = Copy(ZUVO_MARKER_LIBRARY, "evil.so", kMarker);
  std::string script = Write(
      "evil-script", std::string("#!/bin/sh\necho main >> \"$ZUVO_MARK\"\n# ") + kMarker + "\n");
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string blamed;
  } cases[] = {
      {"absolute path", {evil_}, evil_},
      {"relative path", {"./evil"}, evil_},
      {"through a shell", {"/bin/sh", "-c", "./evil"}, evil_},
      {"script", {script}, script},
      // The loader refuses the library and runs the clean program without it.
      {"preloaded library", {"/usr/bin/env", "LD_PRELOAD=" + library, clean_}, library},
      // Unlinked while its start is under way: the start was judged first.
      {"deleted after exec", {"/bin/sh", "-c", "./evil & rm -f ./evil; wait"}, evil_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear(std::nullopt);
    std::filesystem::remove(mark_);
    if (!std::filesystem::exists(evil_)) Copy(ZUVO_MARKER_PROGRAM, "evil", kMarker);
    std::optional<std::string> hash = CalcFileHash(c.blamed);
    ProgramRun run = Run(c.argv);
    std::string mark = ReadAll(mark_);
    if (std::string(c.name) == "preloaded library") {
      EXPECT_EQ(mark, "ctor\nmain\n") << "the clean program itself runs";
    } else {
      EXPECT_EQ(mark, "");
    }
    std::vector<Json> blocks = Blocks();
    ASSERT_GE(blocks.size(), 1u) << run.output;
    EXPECT_EQ(blocks[0]["source"], c.blamed);
    EXPECT_EQ(blocks[0]["hash"], *hash);
  }
  if (!std::filesystem::exists(evil_)) Copy(ZUVO_MARKER_PROGRAM, "evil", kMarker);
  // The process named is the one that tried: a start refused in the
  // kernel fails there, in the starter.
  log_.Clear(std::nullopt);
  ProgramRun direct = Run({evil_});
  EXPECT_EQ(direct.spawn_error, EPERM);
  ASSERT_EQ(Blocks().size(), 1u);
  EXPECT_EQ(Blocks()[0]["detail"], "exec_refused");
  EXPECT_GT(Blocks()[0]["pid"].get<int64_t>(), 0);
}

// A clean program is judged once; the kernel remembers it until it changes.
TEST_F(ExecGuardTest, CleanProgramIsJudgedOnceUntilItChanges) {
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Run({clean_}).ran_to_exit());
  EXPECT_EQ(ReadAll(mark_), "ctor\nmain\nctor\nmain\nctor\nmain\n");
  EXPECT_EQ(guard_->counters().judged, 1u);

  // Changed by another process: judged again, and now it is detected.
  EXPECT_EQ(Run({"/bin/sh", "-c", std::string("printf ") + kMarker + " >> " + clean_}).exit_code,
            0);
  std::filesystem::remove(mark_);
  EXPECT_EQ(Run({clean_}).spawn_error, EPERM);
  EXPECT_EQ(ReadAll(mark_), "");
  EXPECT_EQ(guard_->counters().judged, 2u);
}

// A file of a listed extension that is detected cannot be opened, but the
// process that tried is not ended and the file can be deleted.
TEST_F(ExecGuardTest, OpeningADetectedFileIsRefusedNotPunished) {
  std::string com = Write("eicar.com", std::string("X5O!P%@AP ") + kMarker);
  std::string text = Write("notes.txt", std::string("just ") + kMarker);
  ProgramRun cat = Run({"/bin/cat", com});
  EXPECT_EQ(cat.exit_code, 1);
  EXPECT_EQ(cat.signal, 0);
  EXPECT_NE(cat.output.find("Operation not permitted"), std::string::npos) << cat.output;
  // Not a listed extension, nor a program: read as ever.
  EXPECT_EQ(Run({"/bin/cat", text}).output, std::string("just ") + kMarker);
  EXPECT_EQ(Run({"/bin/rm", com}).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(com));
  ASSERT_EQ(Blocks().size(), 1u);
  EXPECT_EQ(Blocks()[0]["source"], com);
  EXPECT_EQ(Blocks()[0]["detail"], "open_refused");
  EXPECT_NE(Blocks()[0]["target"].get<std::string>().find("cat"), std::string::npos);
}

// A verdict that takes longer than the wait lets the program go on; once it
// comes out detected, that very process is ended.
TEST_F(ExecGuardTest, LateDetectionEndsTheProcessThatWentOn) {
  std::string slow = Copy(ZUVO_MARKER_PROGRAM, "slow-evil", kMarker);
  std::atomic<bool> done = false;
  ProgramRun run;
  std::thread starter([&] {
    run = Run({slow, "30"});
    done = true;
  });
  ASSERT_TRUE(zuvo::testing::WaitUntil([&] { return engine_.Holding(); }));
  // Meanwhile others start as ever.
  auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(Run({clean_}).ran_to_exit());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  // Let go by the watchdog, it runs...
  EXPECT_TRUE(
      zuvo::testing::WaitUntil([&] { return ReadAll(mark_) == "ctor\nmain\nctor\nmain\n"; }, 5s))
      << "the watchdog did not let it go";
  engine_.Release();
  // ...until its verdict ends it.
  EXPECT_TRUE(zuvo::testing::WaitUntil([&] { return done.load(); }, 10s));
  starter.join();
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_EQ(guard_->counters().ended_late, 1u);
  ASSERT_EQ(Blocks().size(), 1u);
  EXPECT_EQ(Blocks()[0]["source"], slow);
  EXPECT_FALSE(Blocks()[0].contains("detail") && Blocks()[0]["detail"].is_string())
      << "it was ended, not refused";
}

// A FIFO on a watched mount is opened as ever: the guard never reads it
// (which would take the data from its reader, or wait for a writer).
TEST_F(ExecGuardTest, FifosAreNeverRead) {
  std::string fifo = root_ + "/pipe.exe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto before = std::chrono::steady_clock::now();
  ProgramRun run = Run({"/bin/sh", "-c", "echo through > pipe.exe & cat pipe.exe; wait"});
  EXPECT_LT(std::chrono::steady_clock::now() - before, 900ms) << "an open waited for the watchdog";
  EXPECT_EQ(run.output, "through\n");
  EXPECT_EQ(engine_.scans(), 0);
}

// A file over the size limit is not read whole: it is let through at once.
TEST_F(ExecGuardTest, HugeFileIsNotReadWhole) {
  std::string huge = root_ + "/huge.exe";
  { std::ofstream(huge) << "MZ"; }
  std::filesystem::resize_file(huge, uint64_t{2} << 40);  // 2 TB, sparse
  auto before = std::chrono::steady_clock::now();
  ProgramRun head = Run({"/usr/bin/head", "-c", "2", huge});
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(head.output, "MZ");
  EXPECT_EQ(guard_->counters().too_large, 1u);
  EXPECT_EQ(engine_.scans(), 0);
}

}  // namespace
}  // namespace zuvo::protect

#endif  // defined(__linux__)
