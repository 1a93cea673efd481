// A stop request shared by a component's threads: cheap to poll, and it
// wakes a sleeping thread at once. (Built on a plain mutex and condition
// variable: std::stop_token's waits rest on atomic waits that hang now and
// then in the Windows build's runtime.)
#ifndef ZUVO_CORE_STOP_SIGNAL_H_
#define ZUVO_CORE_STOP_SIGNAL_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zuvo {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool stop_requested() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }
  // Sleeps for `period` or until a stop is asked for; false when it was.
  bool SleepFor(std::chrono::milliseconds period) const {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, period, [this] { return stopped_; });
    return !stopped_;
  }
  void Request() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  bool stopped_ = false;
};

}  // namespace zuvo

#endif  // ZUVO_CORE_STOP_SIGNAL_H_
