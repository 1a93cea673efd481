// Driver protection on Linux, with the real zuvofilter guarding a temporary
// folder (never the machine's own folders or disks). Needs root.
//
//   zuvo_driver_protection_bench [children] [files] [opens]
//
// 1. Block latency: a row of children each open the guarded disk (a file
//    standing in for one) for writing; the time from starting the child to
//    its "Driver Block" entry (so the child's own start, about a
//    millisecond, is included).
// 2. Slowdown: a loop that creates, writes and deletes `files` files in an
//    ordinary temporary folder, without and with the filter running.
// 3. Guarded opens: 8 processes each open a guarded file `opens` times for
//    reading at once; opens per second without a filter, with this filter,
//    and with the filter program ZUVO_BENCH_OLD_FILTER names (an earlier
//    build, started on its own with --socket and --guard) when it is set.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "protect/driver_protection.h"
#include "tests/support/spawned_process.h"
#include "tools/process_views.h"

namespace {

using Clock = std::chrono::steady_clock;

// Picks the nearest rank instead of interpolating. With 50 values, p 0.95 gives 0.95 * 49 + 0.5 =
// 47.05, so index 47 of the sorted copy. The empty check has to come first, because size() - 1
// would wrap around on an unsigned zero.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// The folder and the content are made before the clock starts, so the figure covers only open,
// write, close and unlink. Each file is removed before the next is created, which keeps the folder
// from growing during the run.
double FileLoopMs(const std::filesystem::path& folder, int files) {
  std::filesystem::create_directories(folder);
  const std::string content(512, 'd');
  auto start = Clock::now();
  for (int i = 0; i < files; ++i) {
    std::string name = (folder / "f").string() + std::to_string(i);
    int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, content.data(), content.size()) < 0) std::perror("write");
    close(fd);
    unlink(name.c_str());
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Opens per second of `file` by 8 processes opening it `opens` times each.
double ParallelOpensPerSecond(const std::string& file, int opens) {
  constexpr int kOpeners = 8;
  std::vector<std::unique_ptr<zuvo::testing::SpawnedProcess>> openers;
  auto start = Clock::now();
  for (int i = 0; i < kOpeners; ++i) {
    openers.push_back(zuvo::testing::SpawnedProcess::Start(
        zuvo::testing::TestChildProgram(), {"open-loop", file, std::to_string(opens)}));
  }
  for (auto& opener : openers) {
    if (!opener || !opener->WaitExit(std::chrono::minutes(5))) return 0;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return kOpeners * static_cast<double>(opens) / seconds;
}

// The earlier filter program, guarding `folder` on its own while it lives.
class OldFilter {
 public:
  OldFilter(const std::string& program, const std::filesystem::path& dir, const std::string& folder)
      : socket_((dir / "old.sock").string()) {
    process_ =
        zuvo::testing::SpawnedProcess::Start(program, {"--socket", socket_, "--guard", folder});
    for (int i = 0; i < 200 && !std::filesystem::exists(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool ready() const { return process_ && std::filesystem::exists(socket_); }

 private:
  std::string socket_;
  std::unique_ptr<zuvo::testing::SpawnedProcess> process_;  // ended with this object
};

// Of five runs the middle one counts (0.5 * 4 + 0.5 = 2.5, index 2), so a single disturbed run
// does not shift the result.
double MedianLoopMs(const std::filesystem::path& folder, int files) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) runs.push_back(FileLoopMs(folder, files));
  return Percentile(runs, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zuvo;
  const int children = argc > 1 ? std::atoi(argv[1]) : 50;
  const int files = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int opens = argc > 3 ? std::atoi(argv[3]) : 20000;
  if (geteuid() != 0) {
    std::fprintf(stderr, "the filter needs root\n");
    return 1;
  }
  auto dir = std::filesystem::temp_directory_path() /
             std::string("zuvo-driver-bench-").append(std::to_string(platform::CurrentProcessId()));
  std::filesystem::create_directories(dir / "guarded");
  std::string guarded_file = (dir / "guarded" / "settings.dat").string();
  {
    std::FILE* f = std::fopen(guarded_file.c_str(), "w");
    std::fclose(f);
  }
  std::string disk = (dir / "disk.img").string();
  {
    std::FILE* f = std::fopen(disk.c_str(), "w");
    std::fclose(f);
  }

  EventLog log((dir / "Report.json").string());
  ConfigStore config(log, (dir / "Config.json").string());
  config.Put("driver_switch", true);
  tools::ProcessViews views(log, platform::ExecutablePath());
  std::mutex mutex;
  std::condition_variable blocked;
  size_t blocks = 0;
  Clock::time_point last_block;
  log.SetBlockNotify([&](const Json&) {
    std::lock_guard lock(mutex);
    ++blocks;
    last_block = Clock::now();
    blocked.notify_all();
  });

  double baseline = MedianLoopMs(dir / "plain", files);
  double open_rate_plain = ParallelOpensPerSecond(guarded_file, opens);
  double open_rate_old = 0;
  if (const char* old = std::getenv("ZUVO_BENCH_OLD_FILTER")) {
    OldFilter filter(old, dir, (dir / "guarded").string());
    if (filter.ready()) open_rate_old = ParallelOpensPerSecond(guarded_file, opens);
  }
  std::string program_folder =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  protect::DriverProtection protection(protect::DriverProtection::Deps{
      .config = config,
      .log = log,
      .path_zuvo = program_folder,
      .path_data = (dir / "guarded").string(),
      .is_in_whitelist = [](const std::string&) { return false; },
      .white_list = [] { return Json::array(); },
      .kill_process = [&](uint32_t pid) { return views.kill_process(pid); },
      .scope = DescendantsOf(platform::CurrentProcessId()),
      .runtime_folder = (dir / "run").string(),
      .guarded_folders = std::vector<std::string>{(dir / "guarded").string()},
      .guarded_disks = std::vector<std::string>{disk},
  });
  if (!protection.Start()) {
    std::fprintf(stderr, "cannot start: %s\n", protection.last_error().c_str());
    return 1;
  }
  while (protection.connections() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::vector<double> latencies;
  for (int i = 0; i < children; ++i) {
    auto start = Clock::now();
    auto child = testing::SpawnedProcess::Start(testing::TestChildProgram(), {"append", disk});
    std::unique_lock lock(mutex);
    if (blocked.wait_for(lock, std::chrono::seconds(5),
                         [&] { return blocks == static_cast<size_t>(i + 1); })) {
      latencies.push_back(std::chrono::duration<double, std::milli>(last_block - start).count());
    }
    lock.unlock();
    child->WaitExit(std::chrono::seconds(5));
  }
  double filtered = MedianLoopMs(dir / "plain", files);
  double open_rate = ParallelOpensPerSecond(guarded_file, opens);
  protection.Stop();

  std::printf("block latency over %zu of %d children: p50 %.2f ms, p95 %.2f ms\n", latencies.size(),
              children, Percentile(latencies, 0.5), Percentile(latencies, 0.95));
  std::printf(
      "create/write/delete %d files in an unguarded folder: %.1f ms without, %.1f ms "
      "with the filter (%.3fx)\n",
      files, baseline, filtered, filtered / baseline);
  std::printf(
      "guarded file opened by 8 processes x %d: %.0f opens/s without a filter, %.0f with "
      "this filter",
      opens, open_rate_plain, open_rate);
  if (open_rate_old > 0)
    std::printf(", %.0f with %s", open_rate_old, std::getenv("ZUVO_BENCH_OLD_FILTER"));
  std::printf("\n");
  std::filesystem::remove_all(dir);
  return 0;
}
