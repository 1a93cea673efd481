// Speed of the capability analyser over a folder of PE files, on one core:
// MB/s of CPU time over all files, the slowest file, and how many files
// each capability was found in.
//
//   zuvo_capabilities_bench RULES_JSON CORPUS_FOLDER
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "engine/capabilities/capabilities.h"
#include "platform/mapped_file.h"

namespace {

double CpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zuvo_capabilities_bench RULES_JSON CORPUS_FOLDER\n");
    return 2;
  }
  std::string error;
  auto rules = zuvo::engine::CapabilityRules::Load(argv[1], &error);
  if (!rules) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  double seconds = 0, slowest = 0;
  uint64_t bytes = 0, files = 0;
  std::string slowest_path;
  std::map<std::string, int> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[2])) {
    if (!entry.is_regular_file() || entry.file_size() == 0) continue;
    auto mapped = zuvo::platform::MappedFile::Open(entry.path().string(), 1ull << 30);
    if (!mapped) continue;
    // Read once first, so that the figure is the analyser's, not the disk's.
    uint8_t sum = 0;
    for (size_t i = 0; i < mapped->size(); i += 4096) sum += mapped->data()[i];
    // Kept, so that the reads are not dropped.
    asm volatile("" : : "r"(sum));
    double start = CpuNow();
    auto report = rules->Analyze({mapped->data(), mapped->size()});
    double took = CpuNow() - start;
    seconds += took;
    bytes += mapped->size();
    ++files;
    if (took > slowest) {
      slowest = took;
      slowest_path = entry.path().string();
    }
    for (const auto& hit : report.hits) ++found[hit.id];
  }
  std::printf(
      "%llu files, %.1f MB: %.3f s CPU, %.0f MB/s, %.1f us per file; slowest %.1f ms (%s)\n",
      static_cast<unsigned long long>(files), bytes / 1e6, seconds,
      seconds > 0 ? bytes / 1e6 / seconds : 0.0, files ? seconds * 1e6 / files : 0.0, slowest * 1e3,
      slowest_path.c_str());
  for (const auto& [id, count] : found) std::printf("  %-10s %d\n", id.c_str(), count);
  return 0;
}
