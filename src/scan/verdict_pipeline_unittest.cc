/*
 * Checks how the pipeline turns a file into a verdict by running it on small temporary files with
 * scripted engines in place of the model and the rules. Most tests scan a path, then compare the
 * verdict with the engine call counts and the cache size, since a right verdict alone does not
 * show whether it came from an engine or the cache. The threaded tests hold a scan inside the
 * model, let a second call with the same content wait on it, and only then release the model; that
 * order keeps them from depending on timing. The last test ties the pipeline to the configuration.
 */
#include "scan/verdict_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/paths.h"
#include "platform/crypto.h"
#include "platform/file_contents.h"
#include "platform/filesystem.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// Engines that count their calls, answer from a table keyed by file content,
// and can be held inside the model until the test lets them go.
class CountingEngines {
 public:
  // Both tables are read without a lock from whichever thread runs the engine, so a test must fill
  // them before it starts a scan on another thread. Content with no entry is answered as clean.
  std::map<std::string, std::string> model_labels;  // content -> label
  std::map<std::string, std::string> rule_labels;
  // Atomic because the engines may run on a test's scanner thread while the test body reads the
  // counts.
  std::atomic<int> model_calls{0};
  std::atomic<int> rule_calls{0};
  std::atomic<bool> last_enhanced{false};

  // The returned functions keep a pointer to this object, so it must outlive the pipeline that
  // holds them. Only the model and the rules are supplied; the optional whole-file pass is left
  // out.
  VerdictPipeline::Engines Engines() {
    return {[this](const std::string& path, const platform::FileContents*,
                   const engine::WholeFileStats*, bool enhanced) -> Verdict {
              // Counted before the hold below, so a call that is still blocked already shows in
              // the count.
              ++model_calls;
              last_enhanced = enhanced;
              {
                // Entering and checking the hold happen under one lock, so WaitInside cannot miss
                // an arrival. The same condition variable serves both sides: the notify wakes the
                // test in WaitInside, and the wait then parks this call until Release.
                std::unique_lock lock(mutex_);
                ++inside_;
                cv_.notify_all();
                cv_.wait(lock, [this] { return !hold_; });
              }
              return Lookup(model_labels, path);
            },
            [this](const std::string& path, const platform::FileContents*) -> Verdict {
              ++rule_calls;
              return Lookup(rule_labels, path);
            }};
  }
  // Must be called before the scan that is to be held. A model call that has already passed its
  // wait is not stopped.
  void Hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  // Frees every held call and leaves the gate open, so later calls pass straight through until
  // Hold is called again.
  void Release() {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    cv_.notify_all();
  }
  // Blocks until the model has been entered `count` times since this object was made. The counter
  // is never lowered, so it means total entries, not calls inside right now: after one finished
  // scan, WaitInside(1) returns at once.
  void WaitInside(int count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return inside_ >= count; });
  }

 private:
  // Reads the file again by its path instead of using the contents the pipeline passes in. A file
  // that cannot be read is looked up as if it were empty.
  static Verdict Lookup(const std::map<std::string, std::string>& table, const std::string& path) {
    std::string content = platform::ReadFileText(path).value_or("");
    auto it = table.find(content);
    if (it == table.end()) return Verdict::Clean();
    return Verdict::Detected(it->second);
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool hold_ = false;
  int inside_ = 0;
};

class VerdictPipelineTest : public ::testing::Test {
 protected:
  // The limit is how long a call waits for another call's scan of the same content. The default of
  // 60s is far beyond what these scans need, while the timeout tests pass 50ms. A second Make in
  // one test destroys the first pipeline, and references to it with it.
  VerdictPipeline& Make(std::chrono::milliseconds wait = 60s) {
    pipeline_ =
        std::make_unique<VerdictPipeline>([this] { return switches_; }, engines_.Engines(), wait);
    return *pipeline_;
  }
  // Read through a callback at scan time, so a test can change the switches after Make.
  VerdictPipeline::Switches switches_;
  CountingEngines engines_;
  testing::TempDir dir_;
  // Declared last so that it is destroyed first: its callbacks point at the switches and engines
  // above.
  std::unique_ptr<VerdictPipeline> pipeline_;
};

// A path that names nothing is answered without asking the model. Not caching it matters because a
// file may appear there later.
TEST_F(VerdictPipelineTest, MissingFileIsCleanAndNotCached) {
  VerdictPipeline& p = Make();
  EXPECT_EQ(p.safe_scan_engine(dir_.Child("missing.exe")), Verdict::Clean());
  EXPECT_EQ(p.cache_size(), 0u);
  EXPECT_EQ(engines_.model_calls, 0);
}

// The key is the SHA-256 of the bytes, so name and folder play no part. Four scans cost two model
// calls: one for "bad", whose renamed copy is then answered from the cache, and one for "good",
// whose repeat is.
TEST_F(VerdictPipelineTest, VerdictsAreCachedByContent) {
  engines_.model_labels["bad"] = "General:WinPE/Malware.90!ml";
  VerdictPipeline& p = Make();
  std::string first = dir_.WriteFile("a.exe", "bad");
  std::string copy = dir_.WriteFile("sub/renamed.dll", "bad");
  std::string clean = dir_.WriteFile("clean.exe", "good");

  EXPECT_EQ(p.safe_scan_engine(first), Verdict::Detected("General:WinPE/Malware.90!ml"));
  EXPECT_EQ(p.safe_scan_engine(copy), Verdict::Detected("General:WinPE/Malware.90!ml"));
  EXPECT_EQ(p.safe_scan_engine(clean), Verdict::Clean());
  EXPECT_EQ(p.safe_scan_engine(clean), Verdict::Clean());  // clean answers are cached too
  EXPECT_EQ(engines_.model_calls, 2);
  // ASSERT rather than EXPECT, because the next statement dereferences the optional.
  ASSERT_TRUE(p.cached(platform::Sha256Hex("bad")).has_value());
  EXPECT_EQ(*p.cached(platform::Sha256Hex("bad")),
            Verdict::Detected("General:WinPE/Malware.90!ml"));
  ASSERT_TRUE(p.cached(platform::Sha256Hex("good")).has_value());
  EXPECT_EQ(*p.cached(platform::Sha256Hex("good")), Verdict::Clean());
}

// The rules are asked only when extension_switch is on and the model has found nothing. The file
// "rules" is known to the rule table alone, while "both" is in both tables with different labels,
// so the label tells which engine answered.
TEST_F(VerdictPipelineTest, EngineOrderAndSwitches) {
  engines_.model_labels["both"] = "General:WinPE/Malware.95!ml";
  engines_.rule_labels["both"] = "Trojan:WinPE/Unknown.90!yr";
  engines_.rule_labels["rules"] = "Trojan:WinPE/Unknown.90!yr";
  VerdictPipeline& p = Make();
  std::string both = dir_.WriteFile("both", "both");
  std::string rules = dir_.WriteFile("rules", "rules");

  EXPECT_EQ(p.scan_engine(rules), Verdict::Clean());  // rules off: never asked
  EXPECT_EQ(engines_.rule_calls, 0);
  EXPECT_FALSE(engines_.last_enhanced);

  // Nothing clears a cache here, yet the second scan of `rules` must change from clean to
  // detected. This works because scan_engine judges afresh, where safe_scan_engine would answer
  // from the cache.
  switches_ = {.extension_switch = true, .sensitive_switch = true};
  EXPECT_EQ(p.scan_engine(both),
            Verdict::Detected("General:WinPE/Malware.95!ml"));  // the model first
  // Still zero with the rules switched on: the model's detection ended the scan before they were
  // reached.
  EXPECT_EQ(engines_.rule_calls, 0);
  EXPECT_EQ(p.scan_engine(rules), Verdict::Detected("Trojan:WinPE/Unknown.90!yr"));
  EXPECT_TRUE(engines_.last_enhanced);
}

// The file is read once: the model is handed the very bytes whose hash is
// the cache key.
TEST_F(VerdictPipelineTest, TheModelGetsTheBytesThatWereHashed) {
  std::string seen;
  VerdictPipeline pipeline([this] { return switches_; },
                           {[&](const std::string&, const platform::FileContents* contents,
                                const engine::WholeFileStats*, bool) -> Verdict {
                              // If no contents arrive, `seen` stays empty and the comparison below
                              // fails, instead of the test crashing on a null pointer.
                              if (contents)
                                seen.assign(reinterpret_cast<const char*>(contents->bytes().data()),
                                            contents->size());
                              return Verdict::Detected("General:WinPE/Malware.90!ml");
                            },
                            nullptr});
  EXPECT_EQ(pipeline.safe_scan_engine(dir_.WriteFile("x.exe", "MZ and the rest")),
            Verdict::Detected("General:WinPE/Malware.90!ml"));
  EXPECT_EQ(seen, "MZ and the rest");
  EXPECT_EQ(pipeline.cached(platform::Sha256Hex("MZ and the rest")),
            Verdict::Detected("General:WinPE/Malware.90!ml"));
}

// While most files are new to the cache, the key comes from the model's own
// first pass and the model is handed that pass; once the cache answers most
// of the last 32 lookups, bytes are hashed on their own until misses again
// make up most of them.
TEST_F(VerdictPipelineTest, KeyComesFromTheModelsPassWhileTheCacheMostlyMisses) {
  int prepared = 0;
  std::vector<bool> model_had_pass;
  VerdictPipeline pipeline(
      [this] { return switches_; },
      {[&](const std::string&, const platform::FileContents*,
           const engine::WholeFileStats* whole_file, bool) -> Verdict {
         // Notes for each model call whether it was handed the whole-file pass. Lookups answered
         // from the cache add no entry.
         model_had_pass.push_back(whole_file != nullptr);
         return Verdict::Clean();
       },
       nullptr,
       [&](const platform::FileContents& contents) -> std::optional<engine::WholeFileStats> {
         ++prepared;
         engine::WholeFileStats stats;
         // Has to be the real hash of the bytes, since the pipeline takes it as the cache key; the
         // lookups by Sha256Hex below would otherwise find nothing.
         stats.sha256 = platform::Sha256Hex(
             {reinterpret_cast<const char*>(contents.bytes().data()), contents.size()});
         return stats;
       }});
  std::string seen = dir_.WriteFile("seen.exe", "MZ seen");
  pipeline.safe_scan_engine(seen);
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(model_had_pass, std::vector<bool>{true});
  EXPECT_TRUE(pipeline.cached(platform::Sha256Hex("MZ seen")));

  // Before the 16th repeat the window holds 15 answered lookups, still under half of 32, so all 16
  // repeats run the pass: 1 + 16 = 17. The pass runs even when the cache then answers, because it
  // is what yields the key.
  for (int i = 0; i < 16; ++i) pipeline.safe_scan_engine(seen);  // answered from the cache
  EXPECT_EQ(prepared, 17);
  // 16 of the last 17 lookups were answered: new files are hashed apart,
  // and seventeen misses push the answered ones out of the window.
  for (int i = 0; i < 17; ++i) {
    // Different content for each file gives a different key, so every one of these lookups misses.
    std::string content = "MZ new " + std::to_string(i);
    pipeline.safe_scan_engine(dir_.WriteFile("new" + std::to_string(i) + ".exe", content));
    EXPECT_TRUE(pipeline.cached(platform::Sha256Hex(content))) << i;
  }
  // No new pass for any of the 17 files. After the first 16 there have been 33 lookups: the window
  // has dropped only the very first miss and still holds all 16 answered ones. The 17th pushes out
  // one of those, leaving 15, so the next file gets the pass again.
  EXPECT_EQ(prepared, 17);
  // One model call for the first file and one for each of the 17 new ones; the 16 repeats never
  // reached the model.
  EXPECT_EQ(model_had_pass.size(), 18u);
  EXPECT_FALSE(model_had_pass.back());
  pipeline.safe_scan_engine(dir_.WriteFile("later.exe", "MZ later"));
  EXPECT_EQ(prepared, 18);
  EXPECT_TRUE(model_had_pass.back());
}

// A pass that gives nothing or fails leaves the bytes to be hashed apart.
// The model's reasons are part of the verdict: a copy answered from the
// cache gets them too.
TEST_F(VerdictPipelineTest, CachedDetectionsKeepTheirReasons) {
  // Handed to the verdict as a shared pointer, so the copy kept in the cache can carry the same
  // reasons as the verdict first returned.
  auto why = std::make_shared<engine::Explanation>();
  why->reasons = {
      {"Api_VirtualAllocEx", 1, 0.84, "whether it imports the function VirtualAllocEx"}};
  int calls = 0;
  VerdictPipeline pipeline([this] { return switches_; },
                           {[&](const std::string&, const platform::FileContents*,
                                const engine::WholeFileStats*, bool) -> Verdict {
                              ++calls;
                              return Verdict::Detected("General:WinPE/Malware.90!ml", why);
                            },
                            nullptr});
  for (const char* name : {"a.exe", "copy.exe"}) {
    Verdict verdict = pipeline.safe_scan_engine(dir_.WriteFile(name, "MZ bad"));
    // The expected verdict has no explanation and still compares equal, so equality does not cover
    // the reasons. They need the separate checks below.
    EXPECT_EQ(verdict, Verdict::Detected("General:WinPE/Malware.90!ml")) << name;
    ASSERT_NE(verdict.explanation(), nullptr) << name;
    EXPECT_EQ(verdict.explanation()->reasons[0].feature, "Api_VirtualAllocEx");
  }
  EXPECT_EQ(calls, 1);
}

// The pass can return nothing, throw, or return a result without a hash. In each case the scan
// must go on: the model runs without the pass and the verdict is stored under the hash of the
// bytes.
TEST_F(VerdictPipelineTest, FilesThePassDoesNotTakeAreHashedApart) {
  using Prepare =
      std::function<std::optional<engine::WholeFileStats>(const platform::FileContents&)>;
  const Prepare cases[] = {
      [](const platform::FileContents&) { return std::optional<engine::WholeFileStats>(); },
      [](const platform::FileContents&) -> std::optional<engine::WholeFileStats> {
        throw std::runtime_error("pass broke");
      },
      [](const platform::FileContents&) {
        return std::optional(engine::WholeFileStats{});
      },  // no hash
  };
  for (const Prepare& prepare : cases) {
    // Starts as true so that the check below also fails if the model is never called.
    bool had_pass = true;
    // A new pipeline for each case, because the file content is the same every time and a shared
    // cache would answer the later cases without running them.
    VerdictPipeline pipeline([this] { return switches_; },
                             {[&](const std::string&, const platform::FileContents*,
                                  const engine::WholeFileStats* whole_file, bool) -> Verdict {
                                had_pass = whole_file != nullptr;
                                return Verdict::Detected("General:WinPE/Malware.90!ml");
                              },
                              nullptr, prepare});
    EXPECT_EQ(pipeline.safe_scan_engine(dir_.WriteFile("x.exe", "MZ x")),
              Verdict::Detected("General:WinPE/Malware.90!ml"));
    EXPECT_FALSE(had_pass);
    EXPECT_TRUE(pipeline.cached(platform::Sha256Hex("MZ x")));
  }
}

// An engine that fails (by throwing or by saying so) leaves the file not
// judged: an error, unless the other engine detects. Errors are not cached,
// so the next call asks the engines again.
TEST_F(VerdictPipelineTest, EngineFailuresAreErrorsAndAreNotCached) {
  using EngineAnswer = std::function<Verdict()>;
  // An exception's text comes back with the engine's name in front, as in "model: broke", while an
  // error the engine returns itself keeps its own text, as in "run failed".
  const EngineAnswer kThrows = []() -> Verdict { throw std::runtime_error("broke"); };
  const EngineAnswer kFails = [] { return Verdict::Error("run failed"); };
  const EngineAnswer kClean = [] { return Verdict::Clean(); };
  const EngineAnswer kDetects = [] { return Verdict::Detected("Eicar:WinPE/Unknown.70!yr"); };
  struct Case {
    const char* name;
    EngineAnswer model, rules;
    bool extension_switch;
    Verdict expected;
  } cases[] = {
      {"model throws, rules off", kThrows, kDetects, false, Verdict::Error("model: broke")},
      {"model fails, rules off", kFails, kDetects, false, Verdict::Error("run failed")},
      {"model throws, rules detect", kThrows, kDetects, true,
       Verdict::Detected("Eicar:WinPE/Unknown.70!yr")},
      {"model throws, rules clean", kThrows, kClean, true, Verdict::Error("model: broke")},
      {"model clean, rules throw", kClean, kThrows, true, Verdict::Error("rules: broke")},
      {"model clean, rules fail", kClean, kFails, true, Verdict::Error("run failed")},
      {"both fail: the first reason", kFails, kThrows, true, Verdict::Error("run failed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int model_calls = 0;
    // Built anew for each case: all cases scan the same content, so a cached verdict would leak
    // into the next one.
    VerdictPipeline pipeline(
        [&] { return VerdictPipeline::Switches{.extension_switch = c.extension_switch}; },
        VerdictPipeline::Engines{
            [&](const std::string&, const platform::FileContents*, const engine::WholeFileStats*,
                bool) {
              ++model_calls;
              return c.model();
            },
            [&](const std::string&, const platform::FileContents*) { return c.rules(); }});
    std::string file = dir_.WriteFile("x.exe", "x");
    EXPECT_EQ(pipeline.safe_scan_engine(file), c.expected);
    // The second scan gives the same verdict whether or not the first was cached; the two counts
    // below tell these apart.
    EXPECT_EQ(pipeline.safe_scan_engine(file), c.expected);
    // When the model throws but the rules detect, the verdict is a detection, so it is cached and
    // the model runs once. When the rules are clean instead, the result is an error: nothing is
    // stored and the model runs twice.
    EXPECT_EQ(pipeline.cache_size(), c.expected.error() ? 0u : 1u);
    EXPECT_EQ(model_calls, c.expected.error() ? 2 : 1);
  }
}

// A file that exists but cannot be read is an error, is not cached and never
// reaches the engines (they could not read it either); a missing file is
// clean; an empty one is read and judged.
TEST_F(VerdictPipelineTest, WhatCannotBeReadIsAnErrorAndIsNotCached) {
  switches_.extension_switch = true;
  VerdictPipeline& p = Make();
  // A folder passed as a file: it exists, and has no bytes to give.
  std::string folder = dir_.Child("Locked.EXE");
  // Writing a file below the path makes the path itself a folder. Without it the path would not
  // exist, and the answer would be clean instead of an error.
  dir_.WriteFile("Locked.EXE/inside", "x");
  // The second attempt must fail like the first, which shows that no verdict was kept for the
  // path.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Verdict verdict = p.safe_scan_engine(folder);
    EXPECT_TRUE(verdict.error()) << verdict;
    EXPECT_THAT(verdict.reason(), ::testing::HasSubstr(folder));
  }
  EXPECT_EQ(engines_.model_calls, 0);
  EXPECT_EQ(p.cache_size(), 0u);

  EXPECT_EQ(p.safe_scan_engine(dir_.WriteFile("empty.exe", "")), Verdict::Clean());
  EXPECT_EQ(engines_.model_calls, 1);
  EXPECT_TRUE(p.cached(platform::Sha256Hex("")));
}

// Whoever waits for a scan that failed gets its error, not a clean answer.
TEST_F(VerdictPipelineTest, AWaiterGetsTheErrorOfTheScanItWaitedFor) {
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  VerdictPipeline pipeline(
      [] { return VerdictPipeline::Switches{}; },
      VerdictPipeline::Engines{[&](const std::string&, const platform::FileContents*,
                                   const engine::WholeFileStats*, bool) {
                                 // Raised before the wait, so the test can see that the scan is in
                                 // flight while the model is still blocked.
                                 ++calls;
                                 std::unique_lock lock(mutex);
                                 cv.wait(lock, [&] { return release; });
                                 return Verdict::Error("run failed");
                               },
                               nullptr});
  std::string file = dir_.WriteFile("a.exe", "same");
  Verdict first, second;
  std::thread scanner([&] { first = pipeline.safe_scan_engine(file); });
  while (calls.load() != 1) std::this_thread::yield();
  // Started only once the first scan is inside the model, or this thread could become the scanner
  // itself. The path differs but the content is the same, so the two calls meet on the content's
  // key.
  std::thread waiter([&] { second = pipeline.safe_scan_engine(dir_.WriteFile("b.exe", "same")); });
  while (pipeline.waiting_calls() != 1) std::this_thread::yield();
  {
    // Released only after the second call is counted as waiting. Errors are not cached, so if the
    // first scan ended sooner, the second call would run the model itself and `calls` would reach
    // 2.
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  scanner.join();
  waiter.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(first, Verdict::Error("run failed"));
  EXPECT_EQ(second, first);
  EXPECT_EQ(pipeline.cache_size(), 0u);
}

// An error says what kind of failure it is; a verdict nobody gave is one.
TEST_F(VerdictPipelineTest, ErrorsSayWhichKindOfFailureTheyAre) {
  // A default-made verdict counts as an error, so a result that was never filled in cannot pass
  // for clean.
  EXPECT_TRUE(Verdict().error());
  EXPECT_FALSE(Verdict().clean());

  VerdictPipeline& p = Make(50ms);
  dir_.WriteFile("folder.exe/inside", "x");
  EXPECT_EQ(p.safe_scan_engine(dir_.Child("folder.exe")).error_kind(),
            Verdict::ErrorKind::kUnreadable);

  // A waiter whose scan in flight takes too long.
  engines_.Hold();
  std::string file = dir_.WriteFile("a.exe", "slow");
  std::thread scanner([&] { p.safe_scan_engine(file); });
  // Makes sure the first scan is in flight, so the call below waits on it. The model stays held
  // until that call has returned, so it can only end by its 50ms limit.
  engines_.WaitInside(1);
  Verdict waited = p.safe_scan_engine(dir_.WriteFile("b.exe", "slow"));
  // Must come before the join: the scanner thread cannot finish while the model is held.
  engines_.Release();
  scanner.join();
  EXPECT_TRUE(waited.error());
  EXPECT_EQ(waited.error_kind(), Verdict::ErrorKind::kTimedOut);

  // An engine's own kind passes through; a throw is the engine failing.
  VerdictPipeline unavailable(
      [] { return VerdictPipeline::Switches{}; },
      VerdictPipeline::Engines{
          [](const std::string&, const platform::FileContents*, const engine::WholeFileStats*,
             bool) { return Verdict::Error(Verdict::ErrorKind::kEngineUnavailable, "no model"); },
          nullptr});
  // This pipeline has its own empty cache, so the verdict stored for the same content by `p` does
  // not answer here.
  EXPECT_EQ(unavailable.safe_scan_engine(file).error_kind(),
            Verdict::ErrorKind::kEngineUnavailable);
  VerdictPipeline throwing(
      [] { return VerdictPipeline::Switches{}; },
      VerdictPipeline::Engines{
          [](const std::string&, const platform::FileContents*, const engine::WholeFileStats*,
             bool) -> Verdict { throw std::runtime_error("broke"); },
          nullptr});
  EXPECT_EQ(throwing.safe_scan_engine(file).error_kind(), Verdict::ErrorKind::kEngineFailed);
}

// Two files with equal content are scanned at once, and the second call must take the first one's
// result instead of running the model again.
TEST_F(VerdictPipelineTest, SameContentIsScannedOnceAcrossThreads) {
  engines_.model_labels["bad"] = "General:WinPE/Malware.88!ml";
  VerdictPipeline& p = Make();
  std::string a = dir_.WriteFile("a.exe", "bad");
  std::string b = dir_.WriteFile("b.exe", "bad");
  engines_.Hold();
  Verdict first, second;
  std::thread scanner([&] { first = p.safe_scan_engine(a); });
  engines_.WaitInside(1);
  std::thread waiter([&] { second = p.safe_scan_engine(b); });
  while (p.waiting_calls() != 1) std::this_thread::yield();
  // Waiting for waiting_calls first is what makes this test the shared scan. Released sooner, the
  // second call could simply find the verdict in the cache, and the test would pass without any
  // waiting.
  engines_.Release();
  scanner.join();
  waiter.join();
  EXPECT_EQ(engines_.model_calls, 1);
  EXPECT_EQ(first, Verdict::Detected("General:WinPE/Malware.88!ml"));
  EXPECT_EQ(second, first);
}

// The limit applies to the waiting call alone. The scan it gave up on runs on, returns its
// detection to its own caller and stores it, so the last call is answered from the cache and the
// model has run once.
TEST_F(VerdictPipelineTest, AWaiterThatTimesOutGetsAnErrorAndTheCacheLaterHasTheLabel) {
  engines_.model_labels["slow"] = "General:WinPE/Malware.81!ml";
  VerdictPipeline& p = Make(50ms);
  std::string file = dir_.WriteFile("slow.exe", "slow");
  engines_.Hold();
  Verdict first, second;
  std::thread scanner([&] { first = p.safe_scan_engine(file); });
  engines_.WaitInside(1);
  std::thread waiter([&] { second = p.safe_scan_engine(file); });
  waiter.join();                          // returns after its wait limit while the scan still runs
  EXPECT_TRUE(second.error()) << second;  // not judged in time is not clean
  engines_.Release();
  scanner.join();
  EXPECT_EQ(first, Verdict::Detected("General:WinPE/Malware.81!ml"));
  EXPECT_EQ(p.safe_scan_engine(file), Verdict::Detected("General:WinPE/Malware.81!ml"));
  EXPECT_EQ(engines_.model_calls, 1);
}

TEST_F(VerdictPipelineTest, CacheKeepsAtMost10001EntriesAndEvictsTheOldestThousand) {
  VerdictPipeline& p = Make();
  // The loop includes 10000, so it stores key0 to key10000, which is 10001 entries, and none is
  // evicted yet.
  for (int i = 0; i <= 10000; ++i) p.store_verdict("key" + std::to_string(i), Verdict::Clean());
  EXPECT_EQ(p.cache_size(), 10001u);
  // A real scan stores one more.
  EXPECT_EQ(p.safe_scan_engine(dir_.WriteFile("new", "new")), Verdict::Clean());
  // The oldest 1000 go and the new one is added: 10001 - 1000 + 1 = 9002. That removes key0 to
  // key999 and leaves key1000 as the oldest, which the checks on both sides of that edge confirm.
  EXPECT_EQ(p.cache_size(), 9002u);
  EXPECT_FALSE(p.cached("key0"));
  EXPECT_FALSE(p.cached("key999"));
  EXPECT_TRUE(p.cached("key1000"));
  EXPECT_TRUE(p.cached(platform::Sha256Hex("new")));
  // Storing again under a cached key neither grows nor reorders the cache.
  p.store_verdict("key1000", Verdict::Detected("General:WinPE/Malware.80!ml"));
  EXPECT_EQ(p.cache_size(), 9002u);
}

// The key falls back to the case-folded path, so spellings of one path that differ only in case
// share a key. A file that can be read is keyed by the hash of its content.
TEST_F(VerdictPipelineTest, AFileThatCannotBeHashedIsKeyedByItsPath) {
  // A folder exists but cannot be hashed as a file: it stands for a file
  // another program holds locked.
  std::string folder = dir_.Child("Locked.EXE");
  dir_.WriteFile("Locked.EXE/inside", "x");
  EXPECT_EQ(VerdictPipeline::CacheKey(folder), CaseFoldedForm(folder));
  EXPECT_EQ(VerdictPipeline::CacheKey(dir_.WriteFile("f", "abc")), platform::Sha256Hex("abc"));
}

// A cached verdict holds only for the switches it was made under, so a change to either engine
// switch must empty the cache.
TEST(VerdictPipelineConfigTest, EngineSwitchesClearTheCache) {
  testing::TempDir dir;
  EventLog log(dir.Child("Report.json"));
  ConfigStore config(log, dir.Child("Config.json"));
  config.Load();

  // The model scores this file 60: clean normally, Suspicious in enhanced mode.
  std::atomic<int> calls{0};
  // The switches come from `config`, which is declared earlier and so outlives the pipeline.
  VerdictPipeline pipeline(SwitchesFrom(config),
                           {[&](const std::string&, const platform::FileContents*,
                                const engine::WholeFileStats*, bool enhanced) -> Verdict {
                              ++calls;
                              if (enhanced)
                                return Verdict::Detected("General:WinPE/Suspicious.60!ml");
                              return Verdict::Clean();
                            },
                            nullptr});
  // Without this link the file would still be answered as clean from the cache after
  // sensitive_switch is turned on.
  ConnectToConfig(config, pipeline);
  std::string file = dir.WriteFile("sixty.exe", "sixty");
  EXPECT_EQ(pipeline.safe_scan_engine(file), Verdict::Clean());
  EXPECT_EQ(pipeline.safe_scan_engine(file), Verdict::Clean());
  EXPECT_EQ(calls, 1);

  config.Update("sensitive_switch", true);
  EXPECT_EQ(pipeline.cache_size(), 0u);
  EXPECT_EQ(pipeline.safe_scan_engine(file), Verdict::Detected("General:WinPE/Suspicious.60!ml"));
  config.Update("theme", "dark");  // other keys leave the cache alone
  EXPECT_EQ(pipeline.cache_size(), 1u);
  config.Update("extension_switch", true);
  // Turning on the rules must drop stored verdicts too, since a file the model found clean may now
  // be detected by a rule.
  EXPECT_EQ(pipeline.cache_size(), 0u);
}

}  // namespace
}  // namespace zuvo
