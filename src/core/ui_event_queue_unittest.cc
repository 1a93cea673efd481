/*
 * Checks how the event queue batches, drops and stops, and that a batch's text is plain data. The
 * first two tests push and dispatch on one thread, so their results do not hang on timing. The
 * third runs the real loop on a second thread and waits for a delivery before it stops it.
 */
#include "core/ui_event_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/worker_pool.h"

namespace zuvo {
namespace {

TEST(UiEventQueueTest, BatchesAtMostFiftyInOrder) {
  UiEventQueue queue;
  for (int i = 0; i < 120; ++i) queue.Push({"updateScanProgress", Json::array({i})});
  std::vector<std::vector<PageEvent>> batches;
  auto deliver = [&](const std::vector<PageEvent>& b) {
    batches.push_back(b);
    return true;
  };
  EXPECT_EQ(queue.DispatchOnce(deliver, std::chrono::milliseconds(10)), 50u);
  EXPECT_EQ(queue.DispatchOnce(deliver, std::chrono::milliseconds(10)), 50u);
  EXPECT_EQ(queue.DispatchOnce(deliver, std::chrono::milliseconds(10)), 20u);
  // The fourth turn finds nothing, waits out its 10 ms and does not call `deliver`, hence three
  // batches for 120 events.
  EXPECT_EQ(queue.DispatchOnce(deliver, std::chrono::milliseconds(10)), 0u);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].front().args, Json::array({0}));
  // The first and last arguments, 0 and 119, show that order holds across batches.
  EXPECT_EQ(batches[2].back().args, Json::array({119}));
}

TEST(UiEventQueueTest, WithoutAPageTheBatchIsDropped) {
  UiEventQueue queue;
  queue.Push({"finishScan", Json::array({1})});
  // The event counts as taken although the delivery gave false, and the next turn shows that it
  // was not put back.
  EXPECT_EQ(queue.DispatchOnce([](const auto&) { return false; }, std::chrono::milliseconds(10)),
            1u);
  EXPECT_EQ(queue.DispatchOnce([](const auto&) { return true; }, std::chrono::milliseconds(10)),
            0u);
}

TEST(UiEventQueueTest, TheDispatcherStopsWhenAsked) {
  UiEventQueue queue;
  // Atomic, as the dispatcher's thread adds to it while the test's thread polls it.
  std::atomic<int> delivered{0};
  ThreadGroup threads;
  threads.Start([&](const StopSignal& stop) {
    queue.Run(stop, [&](const auto& b) {
      delivered += static_cast<int>(b.size());
      return true;
    });
  });
  // The loop may not have started yet; the event still arrives, as the wait checks the queue
  // before it sleeps.
  queue.Push({"updateLogs", Json::array()});
  while (delivered.load() == 0) std::this_thread::yield();
  threads.Stop();  // returns only once the loop has ended
  EXPECT_EQ(delivered.load(), 1);
}

TEST(PageEventTest, ABatchIsDataWhateverTheArgumentsHold) {
  // Quotes, line breaks and a closing script tag stay inside JSON strings:
  // the batch is one line and reads back to the same values.
  const std::string tricky = "a\"b'c\n</script><script>alert(1)</script>\\";
  std::string text = EventBatchText({{"addVirusResult", Json::array({tricky, "C:/x.exe"})}});
  // JSON writes the line break in the text as a backslash and an n, so no real one is left.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  Json back = Json::parse(text);
  ASSERT_TRUE(back.is_array());
  EXPECT_EQ(back[0]["hook"], "addVirusResult");
  EXPECT_EQ(back[0]["args"][0], tricky);
}

}  // namespace
}  // namespace zuvo
