// Quarantine at scale: locking a folder of many files at once, one relock
// pass over it, a release, and whitelist tests against a long whitelist.
//
//   zuvo_lists_bench [files] [whitelist entries]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/paths.h"
#include "lists/named_lists.h"
#include "lists/quarantine_locks.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

int main(int argc, char** argv) {
  using namespace zuvo;
  const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int entries = argc > 2 ? std::atoi(argv[2]) : 200;
  fs::path root = fs::temp_directory_path() / ("zuvo-bench-" + std::to_string(::time(nullptr)));
  fs::create_directories(root / "q");
  for (int i = 0; i < files; ++i) {
    fs::create_directories(root / "q" / std::to_string(i % 50));
    std::ofstream(root / "q" / std::to_string(i % 50) / ("f" + std::to_string(i) + ".exe"))
        << "MZ payload";
  }
  const std::string folder = platform::FromFsPath(root / "q");
#if !defined(_WIN32)
  // Files at rest, as quarantined files usually are: locking a file whose
  // pages are still being written waits for them on some file systems.
  ::sync();
#endif

  EventLog log(platform::FromFsPath(root / "Report.json"));
  ConfigStore config(log, platform::FromFsPath(root / "Config.json"));
  config.Load();
  QuarantineLocks locks(log, platform::FileLocker::Create(platform::FromFsPath(root / "state")));
  NamedLists lists(config, log, locks, nullptr);

  auto t = Clock::now();
  lists.manage_named_list("quarantine", folder);
  std::printf("quarantine a folder of %d files: %.1f ms (%zu locked)\n", files, Ms(t),
              locks.size());
  t = Clock::now();
  locks.RelockPass(config.List("quarantine"));
  std::printf("relock pass with nothing to do:  %.1f ms\n", Ms(t));
  t = Clock::now();
  lists.remove_list_items("quarantine", Json::array({folder}));
  std::printf("release the folder:              %.1f ms (%zu locked)\n", Ms(t), locks.size());

  Json white = Json::array();
  for (int i = 0; i < entries; ++i) white.push_back(JoinPath(folder, "w" + std::to_string(i)));
  lists.manage_named_list("white_list", white);
  const int tests = 10000;
  t = Clock::now();
  int hits = 0;
  for (int i = 0; i < tests; ++i)
    hits +=
        lists.is_in_whitelist(JoinPath(folder, "w" + std::to_string(i % (2 * entries)) + "/x.exe"));
  std::printf("is_in_whitelist, %d entries:     %.2f us per test (%d hits)\n", entries,
              Ms(t) * 1000 / tests, hits);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
