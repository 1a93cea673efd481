/*
 * Moves page events from the threads that push them to the one that delivers. The lock covers only
 * the queue, never the delivery, so a slow page does not hold up `Push`.
 */
#include "core/ui_event_queue.h"
#include "platform/caught.h"

namespace zuvo {

void UiEventQueue::Push(PageEvent event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  ready_.notify_one();
}

size_t UiEventQueue::DispatchOnce(const Deliver& deliver, std::chrono::milliseconds wait) {
  std::vector<PageEvent> batch;
  {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, wait, [&] { return !events_.empty(); })) return 0;
    while (!events_.empty() && batch.size() < kMaxBatch) {
      batch.push_back(std::move(events_.front()));
      events_.pop_front();
    }
  }
  try {
    deliver(batch);  // a failed delivery loses the batch
  } catch (...) {
    platform::ReportCaught("ui_event_delivery");
  }
  return batch.size();
}

// Stop is looked at between turns only; events still queued then stay undelivered.
void UiEventQueue::Run(const StopSignal& stop, const Deliver& deliver) {
  while (!stop.stop_requested()) DispatchOnce(deliver, std::chrono::milliseconds(100));
}

}  // namespace zuvo
