/*
 * Checks that lowering priority succeeds, can be repeated and stays within the thread that asked.
 * A worker lowers itself while the test thread compares its own nice value before and after; on
 * Windows only the returned success is checked.
 */
#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <thread>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zuvo::platform {
namespace {

#if !defined(_WIN32)
int NiceOfThisThread() {
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}
#endif

// Only the calling thread is lowered, never the process around it.
TEST(ThreadPriorityTest, LowersOnlyTheCallingThread) {
#if !defined(_WIN32)
  int before = NiceOfThisThread();
#endif
  bool lowered = false;
  int nice_there = 0;
  std::thread worker([&] {
    // The second call covers a thread that is already lowered.
    lowered = LowerCurrentThreadPriority() && LowerCurrentThreadPriority();
#if !defined(_WIN32)
    nice_there = NiceOfThisThread();
#endif
  });
  // After the join the worker's writes can be read without a lock.
  worker.join();
  EXPECT_TRUE(lowered);
#if !defined(_WIN32)
  EXPECT_GE(nice_there, 10);
  EXPECT_EQ(NiceOfThisThread(), before);
#endif
}

}  // namespace
}  // namespace zuvo::platform
