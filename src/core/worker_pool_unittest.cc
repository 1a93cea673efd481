#include "core/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>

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
  for (int i = 0; i < 5; ++i) pool.Submit([&] { ++finished; });
  while (!started.load()) std::this_thread::yield();
  std::thread stopper([&] { pool.Stop(); });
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

TEST(ThreadGroupTest, StopEndsLoopsAndJoinsFinishedJobs) {
  std::atomic<int> turns{0};
  std::atomic<int> jobs{0};
  {
    ThreadGroup group;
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
  group.Stop();
  EXPECT_TRUE(woke_by_stop.load());
}

}  // namespace
}  // namespace zuvo
