// File protection under load, for inotify and (when the process may) fanotify:
//   latency  from close() of a new detectable file to its "File Block" entry,
//            p50/p95 over a few hundred files written one after another;
//   unpack   the time to write a 10,000-file tree into the watched folder
//            with the protection off and on (medians of ROUNDS rounds, 5
//            by default), and whether every file written
//            was judged (no change record lost): once as bare writes of
//            4 KiB files (the worst case: no other work per file), once as
//            `tar -xJf` of a source-like archive of 10,000 text files, as
//            unpacking a source package would be;
//   copy     a 500 MB file copied with cp outside the watched folder, on
//            the same file system, with the protection off and on (the
//            watch marks the profile's folders only: no difference).
// As root everything happens on a tmpfs the bench mounts for itself (the
// one place it may put fanotify marks) and unmounts at the end; there
// fanotify also holds opens in the profile for their verdict.
// The engine is a stand-in that looks for a marker in the content, so the
// figures are the watch's and the queue's, not an engine's.
#if !defined(_WIN32)
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/paths.h"
#include "core/worker_pool.h"
#include "platform/filesystem.h"
#include "platform/thread_priority.h"
#include "protect/file_protection.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace zuvo {
namespace {

constexpr char kDetect[] = "ZUVO-TEST-DETECT";
constexpr int kLatencyFiles = 300;
constexpr int kTreeFiles = 10000;

struct Bench {
  explicit Bench(const fs::path& root)
      : log((root / "Report.json").string()), config(log, (root / "Config.json").string()) {
    config.Load();
    config.Put("document_switch", true);
    config.Put("suffix_switch", false);
    log.SetBlockNotify([this](const Json& entry) {
      std::lock_guard lock(mutex);
      blocked[entry["source"].get<std::string>()] = Clock::now();
      cv.notify_all();
    });
  }

  std::unique_ptr<protect::FileProtection> Make(const std::string& profile, bool fanotify) {
    protect::FileProtection::Options options;
    options.watch.allow_fanotify = fanotify;
    options.hold_opens = fanotify;
    protect::FileProtection::Deps deps{
        .config = config,
        .log = log,
        .pool = pool,
        .path_user = profile,
        .path_temp = profile + "/tmp",
        .safe_scan_engine =
            [this](const std::string& path) {
              std::string content = platform::ReadFileText(path).value_or("");
              std::lock_guard lock(mutex);
              judged.insert(path);
              cv.notify_all();
              return content.find(kDetect) != std::string::npos ? engine::Verdict::Detected("T")
                                                                : engine::Verdict::Clean();
            },
        .is_in_whitelist = [](const std::string&) { return false; },
        .cloud_check = [](const std::string&) {},
        .is_quarantined =
            [this](const std::string& path) {
              std::lock_guard lock(mutex);
              return quarantined.count(path) > 0;
            },
        .quarantine_add =
            [this](const std::string& path, const platform::FileIdentity&, const std::string&,
                   std::string*) {
              std::lock_guard lock(mutex);
              return quarantined.insert(path).second ? 1 : 0;
            },
    };
    return std::make_unique<protect::FileProtection>(std::move(deps), options);
  }

  EventLog log;
  ConfigStore config;
  // As in the program: the judging runs as background work.
  WorkerPool pool{8, [] { platform::LowerCurrentThreadPriority(); }};
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::string> judged;
  std::set<std::string> quarantined;
  std::map<std::string, Clock::time_point> blocked;
};

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Writes the tree: 100 folders of 100 files, a few KiB each.
double Unpack(const fs::path& into) {
  std::string body(4096, 'z');
  auto start = Clock::now();
  for (int d = 0; d < kTreeFiles / 100; ++d) {
    fs::path folder = into / ("d" + std::to_string(d)) / "sub";
    fs::create_directories(folder);
    for (int f = 0; f < 100; ++f) WriteFile(folder / ("f" + std::to_string(f) + ".bin"), body);
  }
  return Ms(Clock::now() - start);
}

// A source-like tree (text files of 0.5 to 16 KiB in 100 folders) packed
// once with tar and xz; empty when tar cannot make it.
fs::path MakeArchive(const fs::path& root) {
  fs::path tree = root / "archive-src";
  std::string line = "static int handle_event(struct event *e) { return e->kind * 31 + 7; }\n";
  for (int d = 0; d < kTreeFiles / 100; ++d) {
    fs::path folder = tree / ("pkg" + std::to_string(d)) / "src";
    fs::create_directories(folder);
    for (int f = 0; f < 100; ++f) {
      std::string body;
      size_t size = 512 + static_cast<size_t>((d * 100 + f) * 7919 % (16 * 1024));
      while (body.size() < size) body += std::to_string(f) + line;
      WriteFile(folder / ("file" + std::to_string(f) + ".c"), body);
    }
  }
  fs::path archive = root / "tree.tar.xz";
  std::string command = "tar -cJf '" + archive.string() + "' -C '" + tree.string() + "' .";
  if (std::system(command.c_str()) != 0) return {};
  fs::remove_all(tree);
  return archive;
}

double UnpackArchive(const fs::path& archive, const fs::path& into) {
  fs::create_directories(into);
  std::string command = "tar -xJf '" + archive.string() + "' -C '" + into.string() + "'";
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return Ms(Clock::now() - start);
}

// Waits until `count` files below `marker` were judged, or 60 s.
size_t WaitJudged(Bench& bench, const std::string& marker, size_t count) {
  auto deadline = Clock::now() + std::chrono::seconds(60);
  size_t judged = 0;
  while (Clock::now() < deadline) {
    {
      std::lock_guard lock(bench.mutex);
      judged = std::count_if(bench.judged.begin(), bench.judged.end(),
                             [&](const auto& p) { return p.find(marker) != std::string::npos; });
    }
    if (judged >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return judged;
}

double Copy(const fs::path& from, const fs::path& to) {
  std::string command = "cp '" + from.string() + "' '" + to.string() + "'";
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  double ms = Ms(Clock::now() - start);
  fs::remove(to);
  return ms;
}

void Run(const fs::path& root, bool fanotify, const fs::path& archive, const fs::path& big) {
  fs::path profile = root / (fanotify ? "profile-fa" : "profile-in");
  fs::create_directories(profile);
  Bench bench(root / (fanotify ? "fa" : "in"));
  auto protection = bench.Make(profile.string(), fanotify);
  if (!protection->Start()) {
    std::printf("could not start\n");
    return;
  }
  std::string source = protection->source();
  if (fanotify && source != "fanotify") {
    std::printf("fanotify: not available here (got %s)\n", source.c_str());
    return;
  }
  std::printf("== %s\n", source.c_str());

  std::vector<double> latencies;
  for (int i = 0; i < kLatencyFiles; ++i) {
    fs::path file = profile / ("bad" + std::to_string(i) + ".exe");
    std::string key = *NormPath(file.string(), false);
    WriteFile(file, std::string(kDetect) + std::to_string(i));  // closed here
    auto closed = Clock::now();
    std::unique_lock lock(bench.mutex);
    if (!bench.cv.wait_for(lock, std::chrono::seconds(10),
                           [&] { return bench.blocked.count(key) > 0; })) {
      std::printf("  file %d never blocked\n", i);
      continue;
    }
    latencies.push_back(Ms(bench.blocked[key] - closed));
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    std::printf("  close -> File Block: p50 %.2f ms, p95 %.2f ms, max %.2f ms (%zu files)\n",
                latencies[latencies.size() / 2], latencies[latencies.size() * 95 / 100],
                latencies.back(), latencies.size());
  }

  // Rounds alternate protection off and on, so that both see the same
  // machine; the medians are compared (neighbours on a shared machine only
  // ever slow a run down, in either column).
  const char* rounds_env = std::getenv("ROUNDS");
  const int rounds = std::max(1, rounds_env ? std::atoi(rounds_env) : 5);
  std::vector<double> bare_off, bare_on, tar_off, tar_on, tar_catch_up, copy_off, copy_on;
  size_t tree_judged = 0, tar_judged = 0;
  for (int r = 0; r < rounds; ++r) {
    const std::string n = std::to_string(r);
    protection->Stop();
    bare_off.push_back(Unpack(root / ("off" + n)));
    if (!archive.empty()) tar_off.push_back(UnpackArchive(archive, root / ("tar-off" + n)));
    fs::remove_all(root / ("off" + n));
    fs::remove_all(root / ("tar-off" + n));
    if (!big.empty()) copy_off.push_back(Copy(big, root / "copy"));
    protection->Start();
    if (!big.empty()) copy_on.push_back(Copy(big, root / "copy"));
    bare_on.push_back(Unpack(profile / ("tree" + n)));
    // Waits for the queue to drain; then counts what was judged.
    tree_judged += WaitJudged(bench, "/tree" + n + "/", kTreeFiles);
    fs::remove_all(profile / ("tree" + n));  // the mount stays small
    if (!archive.empty()) {
      tar_on.push_back(UnpackArchive(archive, profile / ("tar" + n)));
      auto unpacked = Clock::now();
      tar_judged += WaitJudged(bench, "/tar" + n + "/", kTreeFiles);
      tar_catch_up.push_back(Ms(Clock::now() - unpacked));
      fs::remove_all(profile / ("tar" + n));
    }
  }
  auto warns = 0;
  for (const Json& e : bench.log.Entries()) warns += e["level"] == "WARN";
  protection->Stop();
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const int expected = kTreeFiles * rounds;
  std::printf(
      "  unpack %d files, median of %d rounds: off %.0f ms, on %.0f ms (x%.2f); judged %zu of"
      " %d; %d overflow warnings\n",
      kTreeFiles, rounds, median(bare_off), median(bare_on), median(bare_on) / median(bare_off),
      tree_judged, expected, warns);
  if (!copy_on.empty()) {
    std::printf("  cp of %ju MB outside the profile, median of %d rounds: off %.0f ms, on %.0f ms"
                " (x%.2f)\n",
                static_cast<uintmax_t>(fs::file_size(big) >> 20), rounds, median(copy_off),
                median(copy_on), median(copy_on) / median(copy_off));
  }
  if (!tar_on.empty()) {
    std::printf(
        "  tar -xJf %d files, median of %d rounds: off %.0f ms, on %.0f ms (x%.2f);"
        " judged %zu of %d, the last %.0f ms after tar ended\n",
        kTreeFiles, rounds, median(tar_off), median(tar_on), median(tar_on) / median(tar_off),
        tar_judged, expected, median(tar_catch_up));
  }
}

}  // namespace
}  // namespace zuvo

int main() {
  fs::path root = fs::temp_directory_path() / ("zuvo-fp-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  // As root: a tmpfs of the bench's own, so no mark ever lands elsewhere.
#if defined(_WIN32)
  const bool mounted = false;
#else
  bool mounted = geteuid() == 0 &&
                 mount("zuvo-bench", root.c_str(), "tmpfs", 0, "mode=0755,size=3g") == 0;
  if (mounted) mount(nullptr, root.c_str(), nullptr, MS_PRIVATE, nullptr);
#endif
  std::printf("on %s\n", mounted ? "a tmpfs of its own" : root.string().c_str());
  fs::path archive = zuvo::MakeArchive(root);
  fs::path big = root / "big.bin";
  {
    std::ofstream out(big, std::ios::binary);
    std::string block(1 << 20, 'b');
    for (int i = 0; i < 500; ++i) out << block;
  }
  zuvo::Run(root, false, archive, big);
  zuvo::Run(root, true, archive, big);
  if (mounted) {
#if !defined(_WIN32)
    umount2(root.c_str(), MNT_DETACH);
#endif
    fs::remove(root);
  } else {
    fs::remove_all(root);
  }
  return 0;
}
