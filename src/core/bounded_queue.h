// A queue between one producer and a few consumers that holds at most a
// fixed number of items: a producer that runs ahead waits, so a walk over a
// whole drive keeps no more than that many paths in memory.
//
// Threading: every method may be called from any thread.
#ifndef ZUVO_CORE_BOUNDED_QUEUE_H_
#define ZUVO_CORE_BOUNDED_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace zuvo {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Waits for room; false (the item dropped) once the queue is closed. A
  // producer that finds the queue full waits until the consumers have taken
  // half of it, then refills it in one go: woken for every item taken, it
  // would pass the lock back and forth with them once per item.
  bool Push(T item) {
    std::unique_lock lock(mutex_);
    if (!closed_ && items_.size() >= capacity_) {
      ++producers_waiting_;
      room_.wait(lock, [&] { return closed_ || items_.size() <= capacity_ / 2; });
      --producers_waiting_;
    }
    if (closed_) return false;
    items_.push_back(std::move(item));
    const bool wake = consumers_waiting_ > 0;
    lock.unlock();
    if (wake) ready_.notify_one();
    return true;
  }

  // Waits for an item; false once the queue is closed and empty.
  bool Pop(T* item) {
    std::unique_lock lock(mutex_);
    if (!closed_ && items_.empty()) {
      ++consumers_waiting_;
      ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
      --consumers_waiting_;
    }
    if (items_.empty()) return false;
    *item = std::move(items_.front());
    items_.pop_front();
    const bool wake = producers_waiting_ > 0 && items_.size() <= capacity_ / 2;
    lock.unlock();
    if (wake) room_.notify_one();
    return true;
  }

  // No more items: consumers take what is left and then see the end.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
    room_.notify_all();
  }

  // Closes and throws away what waits (a stopped job).
  void Abandon() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
    ready_.notify_all();
    room_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<T> items_;
  size_t producers_waiting_ = 0;
  size_t consumers_waiting_ = 0;
  bool closed_ = false;
};

}  // namespace zuvo

#endif  // ZUVO_CORE_BOUNDED_QUEUE_H_
