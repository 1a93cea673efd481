/*
 * Checks how the pool and the thread group start and stop work. Atomics serve as gates and
 * counters between a test and its threads. The lambdas capture locals by reference, so the threads
 * have to be joined, by Stop or by the owner's destructor, before those locals go away.
 */
#include "core/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace zuvo {
namespace {

TEST(WorkerPoolTest, StopLetsRunningTasksFinishAndDropsTheRest) {
  std::atomic<int> finished{0};
  std::atomic<bool> started{false}, release{false};
  WorkerPool pool(1);
  pool.Submit([&] {
    started = true;
    while (!release.load()) std::this_thread::yield();
    ++finished;
  });
  // The only worker is held in the first task, so these stay queued until Stop clears them.
  for (int i = 0; i < 5; ++i) pool.Submit([&] { ++finished; });
  while (!started.load()) std::this_thread::yield();
  std::thread stopper([&] { pool.Stop(); });
  // Gives Stop time to clear the queue before the first task is released; otherwise the worker
  // could take a waiting task.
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
    WorkerPool pool(3, [&] {
      std::lock_guard lock(mutex);
      set_up.insert(std::this_thread::get_id());
    });
    for (int i = 0; i < 50; ++i) {
      pool.Submit([&] {
        // Takes the same mutex as the set-up function, since all workers share the set.
        std::lock_guard lock(mutex);
        if (!set_up.count(std::this_thread::get_id())) ++unprepared;
        ++ran;
      });
    }
    while (ran.load() < 50) std::this_thread::yield();
  }
  EXPECT_EQ(unprepared.load(), 0);
  EXPECT_GE(set_up.size(), 1u);
  EXPECT_LE(set_up.size(), 3u);
}

TEST(ThreadGroupTest, StopEndsLoopsAndJoinsFinishedJobs) {
  std::atomic<int> turns{0};
  std::atomic<int> jobs{0};
  {
    ThreadGroup group;
    group.Start([&](const StopSignal& stop) {
      while (stop.SleepFor(std::chrono::milliseconds(1))) ++turns;
    });
    for (int i = 0; i < 20; ++i) group.Start([&] { ++jobs; });
    // Joins every job already started, so the count is exactly 20 without a wait in the test.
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
  group.Stop();
  EXPECT_TRUE(woke_by_stop.load());
}

}  // namespace
}  // namespace zuvo
