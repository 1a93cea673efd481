// Runs the scan the user scheduled (Config.json `scan_schedule`) while the
// program runs: a thread of its own looks at the clock now and then and
// starts a smart or full scan once a scheduled moment has passed since its
// previous look. A run missed while the program was not running is not made
// up; one due while another scan runs is skipped and logged.
#ifndef ZUVO_SCAN_SCHEDULED_SCANS_H_
#define ZUVO_SCAN_SCHEDULED_SCANS_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/event_log.h"
#include "core/json.h"

namespace zuvo {

class ScheduledScans {
 public:
  struct Deps {
    std::function<Json()> read_schedule;                 // the stored `scan_schedule`
    std::function<bool()> scan_running;                  // a scan job is running
    std::function<void(const std::string& kind)> start;  // "smart" or "full"
    std::function<double()> clock;  // seconds since the epoch; the wall clock when unset
  };

  ScheduledScans(EventLog& log, Deps deps);
  ScheduledScans(const ScheduledScans&) = delete;
  ScheduledScans& operator=(const ScheduledScans&) = delete;
  ~ScheduledScans() { Stop(); }

  // Looks every `interval` until Stop.
  void Start(std::chrono::milliseconds interval = std::chrono::seconds(20));
  void Stop();

  // One look: starts the scheduled scan when one of its moments lies after
  // the previous look and not after now. True when a scan was started.
  bool Tick();

 private:
  EventLog& log_;
  Deps deps_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  bool stopping_ = false;
  double last_look_;
  std::thread thread_;
};

}  // namespace zuvo

#endif  // ZUVO_SCAN_SCHEDULED_SCANS_H_
