// The one question every part of the program asks about a file: is it
// malicious? The engines run in a fixed order, each answer is remembered by
// the SHA-256 of the content, and only one thread scans a given content at a
// time while the others wait for its answer.
#ifndef ZUVO_SCAN_VERDICT_PIPELINE_H_
#define ZUVO_SCAN_VERDICT_PIPELINE_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/features/whole_file.h"
#include "engine/verdict.h"

namespace zuvo {
namespace platform {
class FileContents;
}

class ConfigStore;

// Clean, a verdict label, or the reason the file could not be judged.
using Verdict = engine::Verdict;

class VerdictPipeline {
 public:
  // The engines, in the order they are asked. An exception counts as an
  // error answer of that engine.
  struct Engines {
    // `contents` are the bytes the cache key was computed from, when the
    // pipeline holds them (null: the engine reads the file itself), and
    // `whole_file` what `prepare` gave for them (null: not asked).
    std::function<Verdict(const std::string& path, const platform::FileContents* contents,
                          const engine::WholeFileStats* whole_file, bool enhanced_mode)>
        model;
    std::function<Verdict(const std::string& path, const platform::FileContents* contents)> rules;
    // Optional: the model's whole-file pass over bytes it will read, with
    // their SHA-256 from the same walk, or nothing. While most files are new
    // to the cache it gives the cache key in place of hashing the bytes on
    // their own, so that a miss walks them once for the key and the model.
    std::function<std::optional<engine::WholeFileStats>(const platform::FileContents& contents)>
        prepare;
  };
  struct Switches {
    bool extension_switch = false;  // ask the rules when the model finds nothing
    bool sensitive_switch = false;  // the model's enhanced mode
  };
  using SwitchReader = std::function<Switches()>;

  static constexpr size_t kCacheLimit = 10000;  // more than this is trimmed...
  static constexpr size_t kEvictBlock = 1000;   // ...by this many oldest entries

  // The cache and the scans in flight are guarded by this object's own lock,
  // held only for map operations; `read_switches` and the engines are never
  // called with it held.
  VerdictPipeline(SwitchReader read_switches, Engines engines,
                  std::chrono::milliseconds wait_limit = std::chrono::seconds(60));
  VerdictPipeline(const VerdictPipeline&) = delete;
  VerdictPipeline& operator=(const VerdictPipeline&) = delete;
  ~VerdictPipeline();

  // The engines on an existing file, without the cache. A detection by any
  // engine asked wins; otherwise an engine's error makes the verdict an
  // error (the file was not fully judged); otherwise clean.
  Verdict scan_engine(const std::string& file_path);
  // The cached, single-flight verdict; never throws. A missing file is clean
  // and not cached; a file that exists but cannot be read is an error.
  // Errors are never cached: a later call tries again.
  Verdict safe_scan_engine(const std::string& file_path);

  // Empties the cache (the engine switches changed what the engines say).
  void clear_cache();
  size_t cache_size() const;
  // The cached verdict under `key`, if any (tests and diagnostics).
  std::optional<Verdict> cached(const std::string& key) const;
  // Stores a verdict as a finished scan does, trimming the cache first
  // (an error is not stored).
  void store_verdict(const std::string& key, const Verdict& verdict);
  // Calls now waiting for another call's scan of the same content.
  size_t waiting_calls() const { return waiting_.load(); }

  // The cache key of a file: the SHA-256 of its content, or the case-folded
  // path when the content cannot be read.
  static std::string CacheKey(const std::string& normalized_path);

 private:
  struct ScanEvent;

  Verdict ScanEngines(const std::string& file_path, const platform::FileContents* contents,
                      const engine::WholeFileStats* whole_file);
  // Whether to ask `prepare` for the key: fewer than half of the last 32
  // lookups were answered from the cache.
  bool MostlyMisses() const;
  void RecordLookup(bool answered_from_cache);

  mutable std::mutex mutex_;
  SwitchReader read_switches_;
  Engines engines_;
  std::chrono::milliseconds wait_limit_;
  std::atomic<size_t> waiting_{0};
  // The last 32 lookups, newest in bit 0, set when the cache answered.
  // Written under mutex_, read without it: a stale read only shifts
  // the guess by a file.
  std::atomic<uint32_t> recent_lookups_{0};

  // Under mutex_. The list keeps insertion order, oldest first.
  std::list<std::pair<std::string, Verdict>> hash_cache_;
  std::unordered_map<std::string, std::list<std::pair<std::string, Verdict>>::iterator>
      cache_index_;
  std::unordered_map<std::string, std::shared_ptr<ScanEvent>> scan_events_;
};

// Reads the two engine switches from the configuration and empties the cache
// whenever either of them changes.
void ConnectToConfig(ConfigStore& config, VerdictPipeline& pipeline);
VerdictPipeline::SwitchReader SwitchesFrom(ConfigStore& config);

}  // namespace zuvo

#endif  // ZUVO_SCAN_VERDICT_PIPELINE_H_
