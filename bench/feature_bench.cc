// Speed and memory of the feature extraction, reported as figures:
//  - whole-file features (histograms, byte-entropy windows, strings, file
//    entropy) on a 512 MiB page-cached file, in GB/s on one core;
//  - resident memory growth while the whole record of that file is made;
//  - the record of 10,000 small PE files (a few KB each).
//
//   zuvo_feature_bench [SCRATCH_FOLDER]     default: the system's temp folder
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/features/block_sha256.h"
#include "engine/features/features.h"
#include "engine/features/whole_file.h"
#include "engine/pe/testing/pe_builder.h"
#include "platform/crypto.h"
#include "platform/mapped_file.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace pt = zuvo::engine::pe::testing;

// CPU time of this thread: the machine may be shared, and the figures are
// per core.
double CpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Timer {
  Clock::time_point wall = Clock::now();
  double cpu = CpuNow();
  double Cpu() const { return CpuNow() - cpu; }
  double Wall() const { return std::chrono::duration<double>(Clock::now() - wall).count(); }
};

// Resident and peak resident set in KiB (Linux); 0 elsewhere.
long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}

// A PE image followed by `size` bytes in thirds: random bytes, text, and
// sparse structured data (mostly zeros with small integers).
void WriteBigFile(const std::string& path, size_t size) {
  pt::PeBuilder b;
  b.sections.push_back({".text", 0x1000, 0, std::string(4096, '\x90')});
  std::string head = b.Build();
  std::ofstream out(path, std::ios::binary);
  out << head;
  std::mt19937_64 rng(1);
  std::string block(1 << 20, '\0');
  const char* words[] = {"the ",
                         "quick ",
                         "kernel32.dll ",
                         "GetProcAddress ",
                         "error: ",
                         "%s\n",
                         "Software\\Microsoft\\Windows ",
                         "0123456789 "};
  for (size_t done = head.size(); done < size; done += block.size()) {
    size_t third = (done * 3) / size;
    if (third == 0) {
      for (size_t i = 0; i < block.size(); i += 8) {
        uint64_t r = rng();
        std::memcpy(&block[i], &r, 8);
      }
    } else if (third == 1) {
      size_t i = 0;
      while (i < block.size()) {
        const char* w = words[rng() % 8];
        for (const char* p = w; *p && i < block.size(); ++p) block[i++] = *p;
      }
    } else {
      for (size_t i = 0; i < block.size(); ++i)
        block[i] = (rng() % 8 == 0) ? static_cast<char>(rng() % 16) : 0;
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
  }
}

std::string SmallImage(std::mt19937& rng) {
  pt::PeBuilder b;
  std::string code(1024 + rng() % 2048, '\0');
  for (auto& c : code) c = static_cast<char>(rng());
  b.sections.push_back({".text", 0x1000, 0, code});
  std::string imports =
      pt::ImportSection(0x3000, true,
                        {{"KERNEL32.dll", {"CreateFileW", "ReadFile", "CloseHandle"}},
                         {"USER32.dll", {"MessageBoxW", "#12"}}});
  b.sections.push_back({".idata", 0x3000, 0, imports, 0xC0000040});
  b.SetDirectory(1, 0x3000, 60);
  std::string rs = pt::ResourceSection(
      0x4000, {{16, 1, 1033, pt::VersionResource(0, {{{u"CompanyName", u"Bench"}}})},
               {3, 1, 1033, std::string(300 + rng() % 500, 'i')}});
  b.sections.push_back({".rsrc", 0x4000, 0, rs, 0x40000040});
  b.SetDirectory(2, 0x4000, static_cast<uint32_t>(rs.size()));
  return b.Build();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path scratch =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "zuvo_feature_bench";
  fs::create_directories(scratch);
  const size_t big_size = 512ull << 20;
  const std::string big = (scratch / "big.exe").string();
  if (!fs::exists(big) || fs::file_size(big) != big_size) WriteBigFile(big, big_size);

  // Warm the page cache with plain reads (they leave no resident pages).
  {
    std::ifstream in(big, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }

  const long rss_before = StatusKb("VmRSS:");
  const long hwm_before = StatusKb("VmHWM:");
  Timer timer;
  auto record = zuvo::engine::ExtractFeatures(big, {nullptr, 1700000000});
  double full = timer.Cpu();
  const long hwm_after = StatusKb("VmHWM:");
  const long rss_after = StatusKb("VmRSS:");
  std::printf("512 MiB file, whole record: %.3f s CPU, %.3f s wall (%s)\n", full, timer.Wall(),
              record ? "ok" : "NO RECORD");
  std::printf(
      "  resident before %ld KiB, peak during %ld KiB (peak before %ld), after %ld KiB: "
      "growth at peak %.1f MiB\n",
      rss_before, hwm_after, hwm_before, rss_after,
      (std::max(hwm_after, rss_before) - rss_before) / 1024.0);

  {
    auto mapping = zuvo::platform::MappedFile::Open(big, big_size);
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      Timer t;
      auto stats = zuvo::engine::ScanWholeFile(mapping->bytes(),
                                               [&](size_t o, size_t l) { mapping->Release(o, l); });
      best = std::min(best, t.Cpu());
      if (stats.size != big_size) std::printf("bad size\n");
    }
    std::printf("whole-file features alone: %.3f s CPU, %.2f GB/s (%.2f GiB/s) per core\n", best,
                big_size / best / 1e9, big_size / best / (1ull << 30));
  }

  // Per third: random, text, structured.
  {
    auto mapping = zuvo::platform::MappedFile::Open(big, big_size);
    const char* kinds[] = {"random bytes", "text", "sparse structured"};
    for (int k = 0; k < 3; ++k) {
      auto part = mapping->bytes().subspan(k * (big_size / 3) + 8192, 128 << 20);
      Timer timer_part;
      auto stats = zuvo::engine::ScanWholeFile(part);
      double t = timer_part.Cpu();
      std::printf("  %-18s %.2f GB/s (%llu strings)\n", kinds[k], part.size() / t / 1e9,
                  static_cast<unsigned long long>(stats.string_count));
    }
  }

  // The same computation on bytes already in this process's memory: what
  // the pass costs without the page-table work of mapping the file.
  {
    auto mapping = zuvo::platform::MappedFile::Open(big, big_size);
    std::vector<uint8_t> copy(mapping->data(), mapping->data() + big_size);
    mapping.reset();
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      Timer t;
      auto stats = zuvo::engine::ScanWholeFile(copy);
      best = std::min(best, t.Cpu());
    }
    std::printf("whole-file features on a heap copy: %.2f GB/s per core\n", big_size / best / 1e9);
  }

  // The content hash with the pass over a typical program's size, in cache:
  // hashed first and then counted (a verdict's cache key before its
  // features), against hashed in the pass's shadow (PrepareWholeFile).
  if (zuvo::engine::BlockSha256::Supported()) {
    auto mapping = zuvo::platform::MappedFile::Open(big, big_size);
    std::vector<uint8_t> file(mapping->data() + (64 << 20),
                              mapping->data() + (64 << 20) + 180 * 1024);
    mapping.reset();
    constexpr int kReps = 300;
    double apart = 1e9, shadow = 1e9;
    for (int round = 0; round < 15; ++round) {
      Timer a;
      for (int i = 0; i < kReps; ++i) {
        zuvo::platform::Sha256 sha;
        sha.Update(file.data(), file.size());
        if (sha.FinishHex().empty() || zuvo::engine::ScanWholeFile(file).size != file.size())
          return 1;
      }
      apart = std::min(apart, a.Cpu());
      Timer b;
      for (int i = 0; i < kReps; ++i) {
        if (zuvo::engine::ScanWholeFile(file, {}, true).sha256.empty()) return 1;
      }
      shadow = std::min(shadow, b.Cpu());
    }
    std::printf(
        "hash and pass over 180 KiB in cache: %.1f us apart, %.1f us with the hash in the "
        "pass (%.2f GB/s)\n",
        apart / kReps * 1e6, shadow / kReps * 1e6, file.size() * kReps / shadow / 1e9);
  }

  const fs::path small_dir = scratch / "small";
  fs::create_directories(small_dir);
  std::vector<std::string> small;
  std::mt19937 rng(5);
  size_t total_bytes = 0;
  for (int i = 0; i < 10000; ++i) {
    std::string path = (small_dir / ("s" + std::to_string(i) + ".exe")).string();
    if (!fs::exists(path)) {
      std::ofstream(path, std::ios::binary) << SmallImage(rng);
    }
    total_bytes += fs::file_size(path);
    small.push_back(path);
  }
  zuvo::engine::ExtractOptions options{nullptr, 1700000000};
  size_t ok = 0;
  for (const auto& p : small) ok += zuvo::engine::ExtractFeatures(p, options).has_value();  // warm
  Timer small_timer;
  ok = 0;
  for (const auto& p : small) ok += zuvo::engine::ExtractFeatures(p, options).has_value();
  double t = small_timer.Cpu();
  std::printf(
      "10,000 small PE files (%.1f KB average): %.3f s CPU (%.3f s wall), %.1f us per file, "
      "%zu records\n",
      total_bytes / 10000.0 / 1000.0, t, small_timer.Wall(), t / 10000 * 1e6, ok);
  return 0;
}
