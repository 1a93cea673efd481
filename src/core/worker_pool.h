// A fixed-size pool whose threads are made on demand, and a group of
// long-running threads; both are stopped and joined by their owner.
//
// Threading: Submit and Start may be called from any thread. Stop (and the
// destructors) must not be called from one of the pool's or group's own
// threads. Work that runs long must watch its own stop condition (a task) or
// the stop token it is given (a group thread): Stop waits for it.
#ifndef ZUVO_CORE_WORKER_POOL_H_
#define ZUVO_CORE_WORKER_POOL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/stop_signal.h"

namespace zuvo {

class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads);
  // `on_thread_start` runs first on every thread the pool makes (to set its
  // scheduling priority, for one).
  WorkerPool(size_t max_threads, std::function<void()> on_thread_start);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // Dropped once the pool is stopping.
  void Submit(std::function<void()> task);
  // Drops the tasks that wait, lets the running ones finish and joins every
  // thread. Later submissions are dropped.
  void Stop();

 private:
  void Run();

  const size_t max_threads_;
  const std::function<void()> on_thread_start_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// Threads of a component: loops that run until asked to stop, and one-off
// jobs that must not hold up the caller. Every thread of the group sees the
// group's one stop signal. Finished threads are joined when the next one
// starts, so the group never grows with finished work.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { Stop(); }

  // Runs `fn` on a new thread; an exception it throws ends only that
  // thread. Nothing starts once the group is stopped.
  void Start(std::function<void(const StopSignal&)> fn);
  void Start(std::function<void()> fn) {
    Start([fn = std::move(fn)](const StopSignal&) { fn(); });
  }
  // Asks every thread to stop and joins them all.
  void Stop();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<bool> done;  // under mutex_
  };
  StopSignal stop_;
  std::mutex mutex_;
  std::list<Entry> threads_;
  bool stopped_ = false;
};

}  // namespace zuvo

#endif  // ZUVO_CORE_WORKER_POOL_H_
