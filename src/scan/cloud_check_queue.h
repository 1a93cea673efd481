// The cloud check queue: files judged locally are offered here and submitted
// to the cloud analysis service in the background by two workers, one upload
// per file at a time, when cloud checks are switched on. Offering never waits
// for the service.
#ifndef ZUVO_SCAN_CLOUD_CHECK_QUEUE_H_
#define ZUVO_SCAN_CLOUD_CHECK_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "engine/cloud/cloud_scanner.h"
#include "scan/quarantine_access.h"

namespace zuvo {

class CloudCheckQueue {
 public:
  struct Deps {
    ConfigStore& config;
    EventLog& log;
    CloudScanner& cloud;
    QuarantineAccess& quarantine;
    // How long a worker rests after finding cloud checks off.
    std::chrono::milliseconds off_rest{100};
  };

  explicit CloudCheckQueue(Deps deps);
  // Stops and joins the workers; files still waiting are dropped.
  ~CloudCheckQueue();
  CloudCheckQueue(const CloudCheckQueue&) = delete;
  CloudCheckQueue& operator=(const CloudCheckQueue&) = delete;

  // Starts `count` cloud_worker threads.
  void StartWorkers(int count);
  // Stops and joins the workers; later offers wait in the queue unsent.
  void Stop();

  // Offers a file; returns at once. A missing file, or one already queued or
  // being processed (by its comparison form), is ignored.
  void cloud_check(const std::string& path);
  // Worker thread body: takes files from the queue until the queue goes.
  void cloud_worker();
  // Submits one normalised file when cloud checks are on; true when it was
  // uploaded (or the service knew it), false when it was not sent or failed.
  bool perform_cloud_scan(const std::string& path);

  // Waits until every offered file has been finished; false on time-out.
  bool WaitIdle(std::chrono::milliseconds timeout);
  size_t pending_count() const;

 private:
  // A normalised path and its comparison form.
  using Item = std::pair<std::string, std::string>;

  bool CloudChecksOn();
  // Drops the waiting files among the first `offered` ever offered (those
  // the switch was read for) and rests; false when the queue is going.
  bool DropWhileOff(uint64_t offered);
  // Ends one or more items, whatever happened to them.
  void Finish(const std::vector<std::string>& keys);

  Deps deps_;
  mutable std::mutex pending_mutex_;     // taken alone
  std::set<std::string> cloud_pending_;  // comparison forms, under pending_mutex_

  mutable std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::condition_variable queue_idle_;
  std::condition_variable stop_;
  std::deque<Item> cloud_queue_;
  uint64_t offered_ = 0;  // files ever put in the queue...
  uint64_t taken_ = 0;    // ...and ever taken off its front
  size_t unfinished_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zuvo

#endif  // ZUVO_SCAN_CLOUD_CHECK_QUEUE_H_
