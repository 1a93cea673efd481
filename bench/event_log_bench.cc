// The event log's write cost: INFO entries (memory only until the flush)
// against WARN entries (each appended to the journal and flushed to the
// disk before Write returns), from one thread and from several at once.
//
//   zuvo_event_log_bench [entries per thread] [threads]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/event_log.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double WritesPerSecond(const fs::path& folder, const char* level, int per_thread, int threads) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  zuvo::EventLog log((folder / "Report.json").string());
  auto start = Clock::now();
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < per_thread; ++i) {
        log.Write(level, "Scan Engine", {.detail = "unreadable", .source = "/data/file.exe"});
      }
    });
  }
  for (std::thread& w : writers) w.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return per_thread * threads / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int per_thread = argc > 1 ? std::atoi(argv[1]) : 200;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  fs::path root = fs::temp_directory_path() / ("zuvo-log-bench-" + std::to_string(::time(nullptr)));
  for (int n : {1, threads}) {
    std::printf("%d thread(s): INFO %.0f entries/s, WARN (journaled) %.0f entries/s\n", n,
                WritesPerSecond(root / "info", "INFO", per_thread, n),
                WritesPerSecond(root / "warn", "WARN", per_thread, n));
  }
  fs::remove_all(root);
  return 0;
}
