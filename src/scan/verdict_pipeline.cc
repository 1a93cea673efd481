#include "scan/verdict_pipeline.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <exception>
#include <limits>

#include "core/config_store.h"
#include "core/paths.h"
#include "engine/rules/eicar.h"
#include "platform/caught.h"
#include "platform/crypto.h"
#include "platform/file_contents.h"
#include "platform/filesystem.h"

namespace zuvo {

// Signalled once, when the scan of one content has stored its verdict (or
// given up).
struct VerdictPipeline::ScanEvent {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  // What the scan found, for waiters: an error is not in the cache.
  std::optional<Verdict> verdict;

  void Set(std::optional<Verdict> found) {
    {
      std::lock_guard lock(mutex);
      done = true;
      verdict = std::move(found);
    }
    done_cv.notify_all();
  }
  // The scan's verdict, or nothing on a time-out or a scan that gave none.
  std::optional<Verdict> WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    done_cv.wait_for(lock, limit, [this] { return done; });
    return verdict;
  }
};

VerdictPipeline::VerdictPipeline(SwitchReader read_switches, Engines engines,
                                 std::chrono::milliseconds wait_limit)
    : read_switches_(std::move(read_switches)),
      engines_(std::move(engines)),
      wait_limit_(wait_limit) {}

VerdictPipeline::~VerdictPipeline() = default;

namespace {

// The SHA-256 of bytes in hand; a mapped file hands back each finished
// stretch, so hashing a large file keeps memory flat.
std::string HashContents(const platform::FileContents& contents) {
  constexpr size_t kStep = 4u << 20;
  platform::Sha256 sha;
  const auto bytes = contents.bytes();
  for (size_t at = 0; at < bytes.size(); at += kStep) {
    const size_t n = std::min(kStep, bytes.size() - at);
    sha.Update(bytes.data() + at, n);
    if (bytes.size() > kStep) contents.Release(at, n);
  }
  return sha.FinishHex();
}

}  // namespace

std::string VerdictPipeline::CacheKey(const std::string& normalized_path) {
  // Large blocks: every call hashes the whole file, cached or not.
  std::optional<std::string> hash = CalcFileHash(normalized_path, 1 << 20);
  return hash ? *hash : CaseFoldedForm(normalized_path);
}

Verdict VerdictPipeline::scan_engine(const std::string& file_path) {
  return ScanEngines(file_path, nullptr, nullptr);
}

bool VerdictPipeline::MostlyMisses() const {
  return std::popcount(recent_lookups_.load(std::memory_order_relaxed)) < 16;
}

void VerdictPipeline::RecordLookup(bool answered_from_cache) {
  const uint32_t history = recent_lookups_.load(std::memory_order_relaxed);
  recent_lookups_.store((history << 1) | (answered_from_cache ? 1u : 0u),
                        std::memory_order_relaxed);
}

Verdict VerdictPipeline::ScanEngines(const std::string& file_path,
                                     const platform::FileContents* contents,
                                     const engine::WholeFileStats* whole_file) {
  Switches switches;
  if (read_switches_) switches = read_switches_();
  // A detection from either engine stands; an engine that failed leaves the
  // verdict an error unless the other one detects.
  std::optional<Verdict> failed;
  auto ask = [&](const char* engine, const auto& run) -> std::optional<Verdict> {
    Verdict verdict;
    try {
      verdict = run();
    } catch (const std::exception& e) {
      verdict = Verdict::Error(std::string(engine) + ": " + e.what());
    } catch (...) {
      verdict = Verdict::Error(std::string(engine) + ": unknown error");
    }
    if (verdict.detected()) return verdict;
    if (verdict.error() && !failed) failed = verdict;
    return std::nullopt;
  };
  // The test file every user tries first is found whatever the switches say.
  {
    std::unique_ptr<platform::FileContents> opened;
    const platform::FileContents* bytes = contents;
    if (!bytes) {
      opened = platform::FileContents::Open(file_path, 128);
      bytes = opened.get();
    }
    if (bytes && engine::IsEicarTestFile(bytes->bytes())) return engine::EicarVerdict();
  }
  if (engines_.model) {
    auto found = ask("model", [&] {
      return engines_.model(file_path, contents, whole_file, switches.sensitive_switch);
    });
    if (found) return *found;
  }
  if (switches.extension_switch && engines_.rules) {
    auto found = ask("rules", [&] { return engines_.rules(file_path, contents); });
    if (found) return *found;
  }
  return failed ? *failed : Verdict::Clean();
}

Verdict VerdictPipeline::safe_scan_engine(const std::string& file_path) {
  try {
    std::optional<std::string> path = NormPath(file_path, /*must_exist=*/false);
    // A path that cannot be made absolute was not looked at.
    if (!path)
      return Verdict::Error(Verdict::ErrorKind::kUnreadable,
                            "cannot resolve the path " + file_path);
    // The file is read once: its bytes give the cache key and, on a miss,
    // go to the model as they are.
    std::string error;
    platform::FileContents::Failure failure = platform::FileContents::Failure::kNone;
    std::unique_ptr<platform::FileContents> contents =
        platform::FileContents::Open(*path, std::numeric_limits<uint64_t>::max(), &error, &failure);
    // Only a file that would not open can be missing: asking first would
    // cost every file a call. A missing file has nothing to judge.
    if (!contents && !platform::PathExists(*path)) return Verdict::Clean();
    // One that exists but cannot be read would not be read by the engines
    // either. (An empty one goes on: it is read, and judged, as it is.)
    if (!contents && failure != platform::FileContents::Failure::kSizeOutOfRange) {
      return Verdict::Error(Verdict::ErrorKind::kUnreadable,
                            error.empty() ? "cannot read " + *path : error);
    }
    // A file the model will read is best keyed by its own first pass,
    // unless the cache has lately been answering most lookups (the pass
    // would then mostly go to waste).
    std::optional<engine::WholeFileStats> whole_file;
    if (contents && engines_.prepare && MostlyMisses()) {
      try {
        whole_file = engines_.prepare(*contents);
      } catch (...) {
        platform::ReportCaught("model_prepare");  // the key comes from a hash of its own
      }
      if (whole_file && whole_file->sha256.empty()) whole_file.reset();
    }
    std::string key = whole_file ? whole_file->sha256
                      : contents ? HashContents(*contents)
                                 : CacheKey(*path);
    // Without a hash there is no key that tells this file from another:
    // it is judged, and its verdict is not kept.
    if (key.empty()) return ScanEngines(*path, contents.get(), whole_file ? &*whole_file : nullptr);

    std::shared_ptr<ScanEvent> event;
    bool scanning = false;
    {
      std::lock_guard lock(mutex_);
      auto hit = cache_index_.find(key);
      RecordLookup(hit != cache_index_.end());
      if (hit != cache_index_.end()) return hit->second->second;
      auto in_flight = scan_events_.find(key);
      if (in_flight != scan_events_.end()) {
        event = in_flight->second;
      } else {
        event = std::make_shared<ScanEvent>();
        scan_events_.emplace(key, event);
        scanning = true;
      }
    }

    if (!scanning) {
      ++waiting_;
      std::optional<Verdict> found = event->WaitFor(wait_limit_);
      --waiting_;
      if (found) return *found;
      // Not judged in time: that is not clean.
      if (std::optional<Verdict> verdict = cached(key)) return *verdict;
      return Verdict::Error(Verdict::ErrorKind::kTimedOut,
                            "timed out waiting for another scan of the same content");
    }

    // Whatever happens while scanning, the waiters are woken (with the
    // verdict, errors included) and the key leaves the scans in flight.
    struct Finish {
      VerdictPipeline* self;
      const std::string& key;
      const std::shared_ptr<ScanEvent>& event;
      std::optional<Verdict> verdict;
      ~Finish() {
        std::lock_guard lock(self->mutex_);
        event->Set(std::move(verdict));
        self->scan_events_.erase(key);
      }
    } finish{this, key, event, std::nullopt};
    Verdict verdict = ScanEngines(*path, contents.get(), whole_file ? &*whole_file : nullptr);
    store_verdict(key, verdict);
    finish.verdict = verdict;
    return verdict;
  } catch (const std::exception& e) {
    return Verdict::Error(e.what());
  } catch (...) {
    return Verdict::Error("unknown error");
  }
}

void VerdictPipeline::store_verdict(const std::string& key, const Verdict& verdict) {
  // A later try may succeed where this one failed.
  if (verdict.error()) return;
  std::lock_guard lock(mutex_);
  auto existing = cache_index_.find(key);
  if (existing != cache_index_.end()) {
    existing->second->second = verdict;  // keeps its place in the order
    return;
  }
  if (hash_cache_.size() > kCacheLimit) {
    for (size_t i = 0; i < kEvictBlock && !hash_cache_.empty(); ++i) {
      cache_index_.erase(hash_cache_.front().first);
      hash_cache_.pop_front();
    }
  }
  hash_cache_.emplace_back(key, verdict);
  cache_index_.emplace(key, std::prev(hash_cache_.end()));
}

void VerdictPipeline::clear_cache() {
  std::lock_guard lock(mutex_);
  hash_cache_.clear();
  cache_index_.clear();
}

size_t VerdictPipeline::cache_size() const {
  std::lock_guard lock(mutex_);
  return hash_cache_.size();
}

std::optional<Verdict> VerdictPipeline::cached(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto hit = cache_index_.find(key);
  if (hit == cache_index_.end()) return std::nullopt;
  return hit->second->second;
}

VerdictPipeline::SwitchReader SwitchesFrom(ConfigStore& config) {
  return [&config] {
    return VerdictPipeline::Switches{config.Bool("extension_switch"),
                                     config.Bool("sensitive_switch")};
  };
}

void ConnectToConfig(ConfigStore& config, VerdictPipeline& pipeline) {
  config.SetEngineSwitchHook([&pipeline] { pipeline.clear_cache(); });
}

}  // namespace zuvo
