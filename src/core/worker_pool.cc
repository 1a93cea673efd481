/*
 * Runs queued tasks on a bounded set of threads, and separately keeps a group of threads that
 * share one stop signal. In both, `Stop` sets its flag and takes the thread list under the lock,
 * then joins without it.
 */
#include "core/worker_pool.h"
#include "platform/caught.h"

#include <utility>

namespace zuvo {

WorkerPool::WorkerPool(size_t max_threads) : max_threads_(max_threads) {}

WorkerPool::WorkerPool(size_t max_threads, std::function<void()> on_thread_start)
    : max_threads_(max_threads), on_thread_start_(std::move(on_thread_start)) {}

WorkerPool::~WorkerPool() {
  Stop();
}

void WorkerPool::Submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  tasks_.push_back(std::move(task));
  // A thread is made only when none is idle and the limit allows; otherwise the task waits in the
  // queue for a worker to take it.
  if (idle_ == 0 && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { Run(); });
  } else {
    ready_.notify_one();
  }
}

void WorkerPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
    // Workers need the mutex to leave their wait, so joining under it would deadlock. The swap
    // also leaves a second `Stop` nothing to join.
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::Run() {
  if (on_thread_start_) on_thread_start_();
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    --idle_;
    // Tested before the queue is touched, since a stop wakes workers with the queue empty.
    if (stopping_) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      platform::ReportCaught("worker_task");  // a task's failure never ends a worker
    }
    lock.lock();
  }
}

void ThreadGroup::Start(std::function<void(const StopSignal&)> fn) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  for (auto it = threads_.begin(); it != threads_.end();) {
    // `done` is set as the thread's last step under this mutex, so this join does not wait for
    // `fn`.
    it = *it->done ? (it->thread.join(), threads_.erase(it)) : std::next(it);
  }
  auto done = std::make_shared<bool>(false);
  threads_.push_back(Entry{std::thread([this, done, fn = std::move(fn)] {
                             try {
                               fn(stop_);
                             } catch (...) {
                               platform::ReportCaught("thread_group");  // ends this thread only
                             }
                             std::lock_guard lock(mutex_);
                             *done = true;
                           }),
                           done});
}

void ThreadGroup::Stop() {
  std::list<Entry> threads;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    threads.swap(threads_);
  }
  stop_.Request();
  for (Entry& e : threads) {
    if (e.thread.joinable()) e.thread.join();
  }
}

}  // namespace zuvo
