// A fixed-size pool whose threads are made on demand and never joined: they
// die with the process, as every background thread of the program does.
#ifndef ZUVO_CORE_WORKER_POOL_H_
#define ZUVO_CORE_WORKER_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zuvo {

class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  void Submit(std::function<void()> task);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    size_t idle = 0;
    size_t threads = 0;
    bool stopping = false;
  };
  static void Run(std::shared_ptr<Shared> shared);

  const size_t max_threads_;
  std::shared_ptr<Shared> shared_;
};

// Starts a detached thread running `fn`.
void StartDaemonThread(std::function<void()> fn);

}  // namespace zuvo

#endif  // ZUVO_CORE_WORKER_POOL_H_
