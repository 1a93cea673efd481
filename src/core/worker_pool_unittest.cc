/*
 * Exercises the worker pool, the thread group and the failure reporting they share, using real
 * threads. Tests hold or observe threads through atomics, then rely on Stop or a destructor to
 * join them before reading results. The later tests swap in a process-wide sink that gathers
 * caught exceptions as text, and check that a thrown task neither goes unnoticed nor ends its
 * worker.
 */
#include "core/worker_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/event_log.h"
#include "core/ui_event_queue.h"
#include "platform/caught.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

TEST(WorkerPoolTest, StopLetsRunningTasksFinishAndDropsTheRest) {
  std::atomic<int> finished{0};
  // With one worker, holding its task on `release` keeps the five later tasks queued.
  std::atomic<bool> started{false}, release{false};
  WorkerPool pool(1);
  pool.Submit([&] {
    started = true;
    while (!release.load()) std::this_thread::yield();
    ++finished;
  });
  for (int i = 0; i < 5; ++i) pool.Submit([&] { ++finished; });
  while (!started.load()) std::this_thread::yield();
  std::thread stopper([&] { pool.Stop(); });
  // Gives the stopper time to enter Stop while the worker is still held; released sooner, the
  // worker could take queued tasks and the count would exceed 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  stopper.join();
  // The running task finished; the five that waited behind it were dropped
  // (Stop came first), and nothing runs after Stop returns.
  int after_stop = finished.load();
  EXPECT_EQ(after_stop, 1);
  pool.Submit([&] { ++finished; });
  EXPECT_EQ(finished.load(), after_stop);
}

// Every thread the pool makes is set up before it runs a task.
TEST(WorkerPoolTest, EachThreadIsSetUpBeforeItsFirstTask) {
  std::mutex mutex;
  std::set<std::thread::id> set_up;
  std::atomic<int> ran{0}, unprepared{0};
  {
    // The inner scope destroys the pool first, so `set_up` can be read below without the lock.
    WorkerPool pool(3, [&] {
      std::lock_guard lock(mutex);
      set_up.insert(std::this_thread::get_id());
    });
    for (int i = 0; i < 50; ++i) {
      pool.Submit([&] {
        std::lock_guard lock(mutex);
        if (!set_up.count(std::this_thread::get_id())) ++unprepared;
        ++ran;
      });
    }
    while (ran.load() < 50) std::this_thread::yield();
  }
  EXPECT_EQ(unprepared.load(), 0);
  // One quick thread may run all 50 tasks, so only the bounds 1 to 3 are certain.
  EXPECT_GE(set_up.size(), 1u);
  EXPECT_LE(set_up.size(), 3u);
}

TEST(ThreadGroupTest, StopEndsLoopsAndJoinsFinishedJobs) {
  std::atomic<int> turns{0};
  std::atomic<int> jobs{0};
  {
    ThreadGroup group;
    // SleepFor gives true after a full sleep and false once stopped, which ends the loop.
    group.Start([&](const StopSignal& stop) {
      while (stop.SleepFor(std::chrono::milliseconds(1))) ++turns;
    });
    for (int i = 0; i < 20; ++i) group.Start([&] { ++jobs; });
    group.Stop();
    group.Start([&] { ++jobs; });  // ignored once stopped
  }
  EXPECT_EQ(jobs.load(), 20);
}

TEST(ThreadGroupTest, ALongSleepEndsAtOnceOnStop) {
  ThreadGroup group;
  std::atomic<bool> woke_by_stop{false};
  group.Start(
      [&](const StopSignal& stop) { woke_by_stop = !stop.SleepFor(std::chrono::hours(1)); });
  // Stop may come before the sleep begins or during it; both must yield false, or the join would
  // last an hour.
  group.Stop();
  EXPECT_TRUE(woke_by_stop.load());
}

}  // namespace
}  // namespace zuvo

namespace zuvo {
namespace {

// Collects what ReportCaught sends while it lives.
class CaughtReports {
 public:
  CaughtReports() {
    // The sink captures `this`, so the destructor must unset it.
    platform::SetCaughtSink([this](std::string_view where, const std::string& what) {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::string(where) + ": " + what);
      changed_.notify_all();
    });
  }
  ~CaughtReports() { platform::SetCaughtSink(nullptr); }
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    // After ten seconds the wait gives up and returns what came, so a lost report shows as a
    // mismatch, not a hang.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

// Threads that run others' code go on after a failure, and say what it was.
TEST(FailureReportTest, PoolsGroupsAndThePageQueueReportWhatTheyCaught) {
  // Declared outside the block to outlive the threads that report into it.
  CaughtReports reports;
  {
    WorkerPool pool(1);
    pool.Submit([] { throw std::runtime_error("task broke"); });
    ThreadGroup group;
    // An int has no what() text, hence "unknown error" below.
    group.Start([] { throw 7; });
    UiEventQueue queue;
    queue.Push({"updateLogs", Json::array()});
    queue.DispatchOnce([](const auto&) -> bool { throw std::logic_error("page broke"); },
                       std::chrono::milliseconds(10));
    // Order is left open because the failures arise on different threads.
    EXPECT_THAT(reports.WaitFor(3), ::testing::UnorderedElementsAre(
                                        "worker_task: task broke", "thread_group: unknown error",
                                        "ui_event_delivery: page broke"));
    std::atomic<bool> ran{false};
    pool.Submit([&] { ran = true; });
    // Waits at most about 5 seconds, 1000 turns of 5 ms.
    for (int i = 0; i < 1000 && !ran; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ran) << "the worker went on";
  }
}

TEST(FailureReportTest, TheLogTellsWhatACatchCaught) {
  testing::TempDir dir;
  EventLog log(dir.Child("Report.json"));
  try {
    throw std::runtime_error("disk gone");
  } catch (...) {
    // No exception is passed: the text comes from the one being handled, so the call belongs
    // inside the catch.
    log.WarnCaught("save_thing", {.source = "x"});
  }
  // Fatal on mismatch, so an empty log is never indexed.
  ASSERT_EQ(log.Entries().size(), 1u);
  Json entry = log.Entries()[0];
  EXPECT_EQ(entry["level"], "WARN");
  EXPECT_EQ(entry["action"], "save_thing");
  EXPECT_EQ(entry["detail"], "disk gone");
  EXPECT_EQ(entry["success"], false);
}

}  // namespace
}  // namespace zuvo
