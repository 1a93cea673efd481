// Page events that need not arrive at once wait here and go to the page in
// batches of at most 50, in order, from one dispatcher thread.
#ifndef ZUVO_CORE_UI_EVENT_QUEUE_H_
#define ZUVO_CORE_UI_EVENT_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "core/page_event.h"
#include "core/stop_signal.h"

namespace zuvo {

class UiEventQueue {
 public:
  static constexpr size_t kMaxBatch = 50;

  // Delivers one batch to the page; gives false when there is no page, in
  // which case the batch is dropped.
  using Deliver = std::function<bool(const std::vector<PageEvent>& batch)>;

  UiEventQueue() = default;
  UiEventQueue(const UiEventQueue&) = delete;
  UiEventQueue& operator=(const UiEventQueue&) = delete;

  void Push(PageEvent event);

  // The dispatcher's loop, until `stop` is asked for (seen within a tenth of
  // a second).
  void Run(const StopSignal& stop, const Deliver& deliver);
  // One turn of the loop: waits up to `wait` for an event, then delivers a
  // batch. Gives the number of events taken.
  size_t DispatchOnce(const Deliver& deliver, std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<PageEvent> events_;
};

}  // namespace zuvo

#endif  // ZUVO_CORE_UI_EVENT_QUEUE_H_
