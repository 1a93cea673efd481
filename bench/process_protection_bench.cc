// How long a new process waits for its verdict, and what the protection
// adds to process starts. Linux only; acts on its own children only.
//   cmake --build build --target zuvo_process_protection_bench &&
//   build/bin/zuvo_process_protection_bench
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "platform/process.h"
#include "protect/process_protection.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

// POSIX leaves this declaration to the program; TrueRunsOnce hands it to posix_spawn so the runs
// inherit the bench's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using zuvo::protect::ProcessProtection;

constexpr int kStarts = 500;

// Filled by the scan callback and read by Latency. `mutex` guards both `count` and `last`, and a
// waiter tells a new verdict by `count` rising above the value it noted earlier.
struct Verdicts {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  Clock::time_point last;
};

// The callback keeps a reference to `verdicts`, which must therefore outlive the returned object;
// `target` is copied.
std::unique_ptr<ProcessProtection> Make(zuvo::ConfigStore& config, zuvo::EventLog& log,
                                        Verdicts& verdicts, const std::string& target,
                                        bool events) {
  return std::make_unique<ProcessProtection>(ProcessProtection::Deps{
      .config = config,
      .log = log,
      .file_zuvo = "/nonexistent/zuvo",
      .path_system = "/",
      .safe_scan_engine =
          [&verdicts, target](const std::string& path) {
            // Other scanned paths also get a clean verdict but are not counted, so unrelated
            // children cannot end a wait.
            if (path == target) {
              std::lock_guard lock(verdicts.mutex);
              ++verdicts.count;
              verdicts.last = Clock::now();
              verdicts.changed.notify_all();
            }
            return zuvo::engine::Verdict::Clean();
          },
      .is_in_whitelist = [](const std::string&) { return false; },
      .cloud_check = [](const std::string&) {},
      .scope = zuvo::DescendantsOf(zuvo::platform::CurrentProcessId()),
      .use_process_events = events,
  });
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Start-to-verdict latency of `kStarts` starts, one after another.
void Latency(zuvo::ConfigStore& config, zuvo::EventLog& log, const std::string& target,
             bool events) {
  // Declared before `protection` so that it is destroyed after it.
  Verdicts verdicts;
  auto protection = Make(config, log, verdicts, target, events);
  protection->Start();
  std::vector<double> ms;
  int missed = 0;
  // As 37 and 100 share no factor, the pauses run 0, 37, 74, 11 ms and so on, and each 100 starts
  // use every value from 0 to 99 once.
  for (int i = 0; i < kStarts; ++i) {
    int before;
    {
      // Noted before the child starts: a verdict that arrives before the wait begins still
      // satisfies the predicate.
      std::lock_guard lock(verdicts.mutex);
      before = verdicts.count;
    }
    // Starts spread over the poll period, as they come in life.
    std::this_thread::sleep_for(std::chrono::milliseconds(i * 37 % 100));
    // Taken before the spawn, so the latency includes creating the child.
    Clock::time_point start = Clock::now();
    auto child =
        zuvo::testing::SpawnedProcess::Start(zuvo::testing::TestChildProgram(), {"sleep", target});
    // Declared after `child`, so the mutex is released before the child object is destroyed.
    std::unique_lock lock(verdicts.mutex);
    if (verdicts.changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return verdicts.count > before; })) {
      ms.push_back(Ms(verdicts.last - start));
    } else {
      ++missed;
    }
  }
  protection->Stop();
  std::sort(ms.begin(), ms.end());
  // Needs `ms` sorted. The index is cut down to a whole number: with 500 samples, 0.95 * 499 =
  // 474.05 picks element 474.
  auto at = [&](double q) {
    return ms.empty() ? 0.0 : ms[static_cast<size_t>(q * (ms.size() - 1))];
  };
  std::printf(
      "start-to-verdict, %-20s: p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms  (%zu starts, %d "
      "missed)\n",
      protection->source().c_str(), at(0.5), at(0.95), ms.empty() ? 0.0 : ms.back(), ms.size(),
      missed);
}

// Wall time of `kStarts` runs of /bin/true, one after another; the best of
// three, as the machine is shared.
double TrueRunsOnce();
// Other load only adds time, so the smallest run is the nearest to the true cost.
double TrueRuns() {
  return std::min({TrueRunsOnce(), TrueRunsOnce(), TrueRunsOnce()});
}
double TrueRunsOnce() {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kStarts; ++i) {
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) continue;
    int status = 0;
    // Waiting here keeps the runs strictly one after another and reaps each child.
    waitpid(pid, &status, 0);
  }
  return Ms(Clock::now() - start);
}

}  // namespace

int main() {
  zuvo::testing::TempDir dir;
  zuvo::EventLog log(dir.Child("Report.json"));
  zuvo::ConfigStore config(log, dir.Child("Config.json"));
  config.Load();
  config.Put("process_switch", true);
  std::string target = dir.WriteFile("benign.dll", "MZ benign");

  Latency(config, log, target, false);
  Latency(config, log, target, true);

  // The baseline is taken while no protection exists: each Latency call has destroyed its own on
  // return.
  double off = TrueRuns();
  std::printf("%d x /bin/true, protection off     : %8.1f ms\n", kStarts, off);
  for (bool events : {false, true}) {
    Verdicts verdicts;
    auto protection = Make(config, log, verdicts, target, events);
    protection->Start();
    double on = TrueRuns();
    protection->Stop();
    // The last figure spreads the difference over the runs: 50 ms more in total is 0.10 ms a run.
    std::printf("%d x /bin/true, on (%-20s): %8.1f ms  (+%.1f ms, %+.2f ms a run)\n", kStarts,
                protection->source().c_str(), on, on - off, (on - off) / kStarts);
  }
  return 0;
}
