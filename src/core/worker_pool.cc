#include "core/worker_pool.h"

namespace zuvo {

WorkerPool::WorkerPool(size_t max_threads)
    : max_threads_(max_threads), shared_(std::make_shared<Shared>()) {}

WorkerPool::~WorkerPool() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->tasks.clear();
  shared_->ready.notify_all();
}

void WorkerPool::Submit(std::function<void()> task) {
  std::lock_guard lock(shared_->mutex);
  shared_->tasks.push_back(std::move(task));
  if (shared_->idle == 0 && shared_->threads < max_threads_) {
    ++shared_->threads;
    std::thread(Run, shared_).detach();
  } else {
    shared_->ready.notify_one();
  }
}

void WorkerPool::Run(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    ++shared->idle;
    shared->ready.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
    --shared->idle;
    if (shared->stopping) {
      --shared->threads;
      return;
    }
    auto task = std::move(shared->tasks.front());
    shared->tasks.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task's failure never ends a worker.
    }
    lock.lock();
  }
}

void StartDaemonThread(std::function<void()> fn) {
  std::thread([fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
    }
  }).detach();
}

}  // namespace zuvo
