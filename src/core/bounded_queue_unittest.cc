#include "core/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zuvo {
namespace {

// One producer far ahead of three consumers, and three consumers far ahead
// of one producer: every item arrives exactly once, and nobody is left
// waiting at the end.
TEST(BoundedQueueTest, EveryItemArrivesOnceWhicheverSideIsAhead) {
  for (bool slow_consumers : {true, false}) {
    constexpr int kItems = 5000;
    BoundedQueue<int> queue(8);
    std::vector<std::atomic<int>> seen(kItems);
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; ++c) {
      consumers.emplace_back([&] {
        for (int item; queue.Pop(&item);) {
          seen[item].fetch_add(1);
          if (slow_consumers && item % 1000 == 0) std::this_thread::yield();
        }
      });
    }
    for (int i = 0; i < kItems; ++i) {
      if (!slow_consumers && i % 1000 == 0) std::this_thread::yield();
      ASSERT_TRUE(queue.Push(i));
    }
    queue.Close();
    for (std::thread& t : consumers) t.join();
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
  }
}

// A producer waiting for room and a consumer waiting for an item are both
// let go when the queue is closed or abandoned.
TEST(BoundedQueueTest, CloseAndAbandonLetWaitersGo) {
  BoundedQueue<int> empty(2);
  std::thread consumer([&] {
    int item;
    EXPECT_FALSE(empty.Pop(&item));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  empty.Close();
  consumer.join();

  BoundedQueue<int> full(2);
  ASSERT_TRUE(full.Push(1));
  ASSERT_TRUE(full.Push(2));
  std::thread producer([&] { EXPECT_FALSE(full.Push(3)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  full.Abandon();
  producer.join();
  int item;
  EXPECT_FALSE(full.Pop(&item));  // what waited was thrown away
}

}  // namespace
}  // namespace zuvo
