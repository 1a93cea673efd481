// What judging programs before they run costs (Linux, as root): the time
// from exec to the kernel's answer for programs never seen before, detected
// and clean, and what the whole process protection adds to 2,000 starts of
// /bin/true. Marks go only on a tmpfs the bench mounts itself, and only its
// own children are judged.
//   cmake --build build --target zuvo_exec_guard_bench && build/bin/zuvo_exec_guard_bench
//
// The engine here reads the whole file and looks for a marker, standing in
// for the real engines' read: the figures are the guard's own cost plus one
// read of the file, not the model's.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "platform/process.h"
#include "protect/exec_guard.h"
#include "protect/process_protection.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using zuvo::protect::ExecGuard;
using zuvo::protect::ProcessProtection;

constexpr char kMarker[] = "ZUVO-BENCH-DETECT";
constexpr int kPrograms = 100;
constexpr int kTrueRuns = 2000;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

zuvo::engine::Verdict ReadAndLook(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return content.find(kMarker) != std::string::npos ? zuvo::engine::Verdict::Detected("Bench")
                                                    : zuvo::engine::Verdict::Clean();
}

// A program of about 1 MB, different from every other: the marker program
// with random bytes after it (and the marker when it is to be detected).
std::string MakeProgram(const std::string& folder, int i, bool detected, std::mt19937& random) {
  std::string path = folder + "/prog" + std::to_string(i) + (detected ? "-bad" : "-ok");
  std::filesystem::copy_file(ZUVO_MARKER_PROGRAM, path);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  std::string pad(1 << 20, '\0');
  for (char& c : pad) c = static_cast<char>(random());
  out << pad;
  if (detected) out << kMarker;
  out.close();
  chmod(path.c_str(), 0755);
  return path;
}

// Spawn to the end of the exec (posix_spawn returns once the child has
// exec'd or failed to), then the child is reaped.
double SpawnMs(const std::string& path, int* error) {
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  Clock::time_point start = Clock::now();
  pid_t pid = 0;
  *error = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
  double ms = Ms(Clock::now() - start);
  if (*error == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return ms;
}

void Report(const char* what, std::vector<double> ms, int wrong) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1))]; };
  std::printf("%-34s p50 %7.3f ms  p95 %7.3f ms  max %7.3f ms  (%zu, %d answered wrongly)\n", what,
              at(0.5), at(0.95), ms.back(), ms.size(), wrong);
}

double TrueRunsOnce(const std::string& program) {
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kTrueRuns; ++i) {
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) continue;
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return Ms(Clock::now() - start);
}

}  // namespace

int main() {
  zuvo::testing::ScratchMount mount(512);
  if (mount.path().empty()) {
    std::fprintf(stderr, "needs root (mounts a tmpfs and uses fanotify)\n");
    return 1;
  }
  zuvo::testing::TempDir dir;
  zuvo::EventLog log(dir.Child("Report.json"));
  zuvo::ConfigStore config(log, dir.Child("Config.json"));
  config.Load();
  config.Put("process_switch", true);
  std::mt19937 random(7);
  std::vector<std::string> bad, good;
  for (int i = 0; i < kPrograms; ++i) {
    bad.push_back(MakeProgram(mount.path(), i, true, random));
    good.push_back(MakeProgram(mount.path(), i, false, random));
  }
  std::string true_copy = mount.path() + "/true";
  std::filesystem::copy_file("/bin/true", true_copy);

  // Unjudged first: what an exec costs here anyway (fresh files, so the
  // page cache is as warm as for the judged ones).
  {
    std::vector<double> ms;
    int wrong = 0;
    for (int i = 0; i < kPrograms; ++i) {
      std::string path = MakeProgram(mount.path(), 1000 + i, false, random);
      int error = 0;
      ms.push_back(SpawnMs(path, &error));
      wrong += error != 0;
    }
    Report("exec, never seen, guard off", ms, wrong);
  }
  {
    std::string error;
    auto guard =
        ExecGuard::Start(ExecGuard::Deps{
                             .config = config,
                             .log = log,
                             .safe_scan_engine = ReadAndLook,
                             .is_in_whitelist = [](const std::string&) { return false; },
                             .cloud_check = [](const std::string&) {},
                             .scope = zuvo::DescendantsOf(zuvo::platform::CurrentProcessId()),
                             .mounts = {mount.path()},
                         },
                         &error);
    if (!guard) {
      std::fprintf(stderr, "no guard: %s\n", error.c_str());
      return 1;
    }
    std::vector<double> denied, allowed, again;
    int wrong_denied = 0, wrong_allowed = 0, wrong_again = 0;
    for (int i = 0; i < kPrograms; ++i) {
      int error_code = 0;
      denied.push_back(SpawnMs(bad[i], &error_code));
      wrong_denied += error_code != EPERM;
      allowed.push_back(SpawnMs(good[i], &error_code));
      wrong_allowed += error_code != 0;
    }
    uint64_t judged_before = guard->counters().judged;
    for (int i = 0; i < kPrograms; ++i) {
      int error_code = 0;
      again.push_back(SpawnMs(good[i], &error_code));  // known to the kernel now
      wrong_again += error_code != 0;
    }
    std::printf("verdicts asked for: %llu\n",
                static_cast<unsigned long long>(guard->counters().judged));
    Report("exec to denial, never seen", denied, wrong_denied);
    Report("exec to start, never seen, clean", allowed, wrong_allowed);
    Report("exec to start, seen before", again, wrong_again);
    std::printf("  (verdicts asked for the second round: %llu)\n",
                static_cast<unsigned long long>(guard->counters().judged - judged_before));
  }

  // Off and on in turns, the best of five each: the machine is shared.
  double off = 1e18, on = 1e18;
  std::string source;
  for (int round = 0; round < 5; ++round) {
    off = std::min(off, TrueRunsOnce(true_copy));
    ProcessProtection protection(ProcessProtection::Deps{
        .config = config,
        .log = log,
        .file_zuvo = "/nonexistent/zuvo",
        .path_system = "/",
        .safe_scan_engine = ReadAndLook,
        .is_in_whitelist = [](const std::string&) { return false; },
        .cloud_check = [](const std::string&) {},
        .scope = zuvo::DescendantsOf(zuvo::platform::CurrentProcessId()),
        .use_permission_events = true,
        .guard_mounts = {mount.path()},
    });
    protection.Start();
    on = std::min(on, TrueRunsOnce(true_copy));
    source = protection.source();
    protection.Stop();
  }
  std::printf("%d x true, protection off : %8.1f ms\n", kTrueRuns, off);
  std::printf("%d x true, protection on  : %8.1f ms  (%.2fx; %s)\n", kTrueRuns, on, on / off,
              source.c_str());
  return 0;
}
