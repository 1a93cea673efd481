/*
 * Checks which processes a run picks, that runs happen off the calling thread, and that real
 * memory gets paged out. The first tests replace the functions in Deps with fakes, so the ids and
 * names are made up and nothing is really trimmed. The last one, not built on Windows, starts two
 * child processes and compares their resident memory before and after a run.
 */
#include "tools/memory_optimizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "core/paths.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace zuvo::tools {
namespace {

using testing::TempDir;

class MemoryOptimizerTest : public ::testing::Test {
 protected:
  MemoryOptimizerTest() {
    config_.Put("language", "english_switch");
  }

  MemoryOptimizer::Deps BaseDeps() {
    MemoryOptimizer::Deps deps{config_, log_};
    deps.own_pid = platform::ProcessId();
    // A run started by optimize_memory calls this on its own thread, hence the lock.
    deps.notify = [this](int trimmed) {
      std::lock_guard lock(mutex_);
      notices_.push_back(trimmed);
    };
    return deps;
  }

  TempDir dir_;
  // Declaration order matters here: the log needs the directory and the config store needs both,
  // and members are built from top to bottom.
  EventLog log_{dir_.Child("Report.json")};
  ConfigStore config_{log_, dir_.Child("Config.json")};
  std::mutex mutex_;
  std::vector<int> notices_;
};

TEST(MemorySkipSet, IgnoresLetterCase) {
  for (const char* name : {"explorer.exe", "EXPLORER.EXE", "SvcHost.exe", "taskmgr.exe"}) {
    EXPECT_TRUE(InMemorySkipSet(name)) << name;
  }
  // The whole name has to match, so a listed name without its extension is not skipped, nor is an
  // empty one.
  for (const char* name : {"explorer", "notepad.exe", ""}) EXPECT_FALSE(InMemorySkipSet(name));
}

TEST_F(MemoryOptimizerTest, PassesOverSystemOwnForegroundAndSkippedProcesses) {
  uint32_t own = platform::ProcessId();
  MemoryOptimizer::Deps deps = BaseDeps();
  // 0, 1 and 4 fall to the low id check, then this process, 50 as foreground and 60 by its name.
  // That leaves 70, 80 and 90 to be tried, of which two succeed.
  deps.list_pids = [own] { return std::set<uint32_t>{0, 1, 4, own, 50, 60, 70, 80, 90}; };
  deps.foreground = [] { return 50u; };
  deps.image_name = [](uint32_t pid) -> std::optional<std::string> {
    if (pid == 60) return "EXPLORER.EXE";
    if (pid == 70) return "app.exe";
    if (pid == 80) return std::nullopt;  // unresolved: not skipped
    return "denied.exe";
  };
  std::vector<uint32_t> tried;
  deps.trim = [&](uint32_t pid) {
    tried.push_back(pid);
    return pid != 90;  // 90 cannot be trimmed: not counted
  };
  MemoryOptimizer optimizer(std::move(deps));
  EXPECT_EQ(optimizer.RunOnce(), 2);
  // The ids come from a std::set, so they are tried in ascending order.
  EXPECT_EQ(tried, (std::vector<uint32_t>{70, 80, 90}));
  EXPECT_EQ(notices_, (std::vector<int>{2}));
  EXPECT_EQ(log_.Entries().back().value("detail", ""), "Optimized 2 processes");
}

TEST_F(MemoryOptimizerTest, ReturnsBeforeTrimmingAndStopWaitsForTheRun) {
  // The promise, the future and the counter are declared before the optimizer so that they outlive
  // its thread, which uses them by reference.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  MemoryOptimizer::Deps deps = BaseDeps();
  deps.list_pids = [] { return std::set<uint32_t>{100}; };
  deps.image_name = [](uint32_t) { return std::optional<std::string>("app.exe"); };
  std::atomic<int> trims{0};
  deps.trim = [&](uint32_t) {
    // Holds the run inside its trim until the test releases it, which makes the zero checked below
    // certain and not a matter of timing.
    released.wait();
    ++trims;
    return true;
  };
  MemoryOptimizer optimizer(std::move(deps));
  optimizer.optimize_memory();  // would hang here if it trimmed on this thread
  EXPECT_EQ(trims.load(), 0);
  release.set_value();
  optimizer.Stop();
  // Stop has joined the thread, so the count is final.
  EXPECT_EQ(trims.load(), 1);
  optimizer.optimize_memory();  // stopped: starts nothing
  optimizer.Stop();
  EXPECT_EQ(trims.load(), 1);
}

#if !defined(_WIN32)
// Resident bytes of a process, from /proc.
int64_t ResidentKiB(uint32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number follows the six characters of the label; stoll skips the blanks before it and
    // stops at the unit after it. Without such a line the result is -1.
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return -1;
}

TEST_F(MemoryOptimizerTest, PagesOutAChildButNotOneInTheSkipSet) {
  // A copy of the helper under a skipped name.
  std::string skipped = dir_.Child("explorer.exe");
  std::filesystem::copy_file(platform::ToFsPath(testing::TestChildProgram()),
                             platform::ToFsPath(skipped));
  std::filesystem::permissions(platform::ToFsPath(skipped), std::filesystem::perms::owner_all);
  // File-backed pages: the kernel can page those out even where there is
  // no swap for anonymous memory.
  // (A file each: the kernel leaves pages that another process maps too.)
  auto data = [&](const std::string& name) {
    std::ofstream out(dir_.Child(name), std::ios::binary);
    std::string block(1 << 20, 'm');
    // 200 blocks of 1 MiB, matching the 200 passed to the child.
    for (int i = 0; i < 200; ++i) out << block;
    return dir_.Child(name);
  };
  auto plain = testing::SpawnedProcess::Start(
      testing::TestChildProgram(), {"map", "200", data("plain.bin"), dir_.Child("plain.ready")});
  auto kept = testing::SpawnedProcess::Start(
      skipped, {"map", "200", data("kept.bin"), dir_.Child("kept.ready")});
  ASSERT_TRUE(plain && kept);
  // Measuring earlier could catch a child before its pages are resident.
  ASSERT_TRUE(testing::WaitUntil([&] {
    return platform::PathExists(dir_.Child("plain.ready")) &&
           platform::PathExists(dir_.Child("kept.ready"));
  }));
  int64_t plain_before = ResidentKiB(plain->pid());
  int64_t kept_before = ResidentKiB(kept->pid());
  // At least 190 of the 200 MiB must be resident, or a later drop would prove nothing.
  ASSERT_GT(plain_before, 190 * 1024);

  MemoryOptimizer::Deps deps = BaseDeps();
  // Only what this test started, whatever else runs on the machine.
  deps.scope = DescendantsOf(platform::ProcessId());
  std::vector<uint32_t> trimmed;
  deps.trim = [&](uint32_t pid) {
    bool done = platform::TrimProcessMemory(pid);
    if (done) trimmed.push_back(pid);
    return done;
  };
  MemoryOptimizer optimizer(std::move(deps));
  int count = optimizer.RunOnce();
  EXPECT_EQ(std::count(trimmed.begin(), trimmed.end(), kept->pid()), 0);
  EXPECT_EQ(count, static_cast<int>(trimmed.size()));
  // Allows 16 MiB of drift, since the kernel may reclaim a few pages by itself.
  EXPECT_GE(ResidentKiB(kept->pid()), kept_before - 16 * 1024);
  // A refusal by the kernel says nothing about the optimizer, so the test is skipped; the second
  // call only fetches the error text.
  if (std::count(trimmed.begin(), trimmed.end(), plain->pid()) == 0) {
    std::string error;
    platform::TrimProcessMemory(plain->pid(), &error);
    GTEST_SKIP() << "the kernel does not let this process page out another: " << error;
  }
  EXPECT_LT(ResidentKiB(plain->pid()), plain_before / 2);
}
#endif

}  // namespace
}  // namespace zuvo::tools
