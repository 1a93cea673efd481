/*
 * A worker thread calls Tick after each interval, and Tick asks whether a scheduled moment fell
 * between the previous look and now. The previous look starts at construction, so earlier moments
 * are ignored. Stop ends the wait early and joins the thread.
 */
#include "scan/scheduled_scans.h"

#include "core/clock.h"
#include "core/scan_schedule.h"

namespace zuvo {

ScheduledScans::ScheduledScans(EventLog& log, Deps deps) : log_(log), deps_(std::move(deps)) {
  if (!deps_.clock) deps_.clock = NowSeconds;
  last_look_ = deps_.clock();
}

void ScheduledScans::Start(std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this, interval] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
      // Tick locks the same non-recursive mutex, so it must run with the lock released.
      lock.unlock();
      Tick();
      lock.lock();
    }
  });
}

void ScheduledScans::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without the lock, which the worker needs to leave its wait; a thread cannot join
  // itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool ScheduledScans::Tick() {
  double now = deps_.clock();
  double since;
  {
    std::lock_guard lock(mutex_);
    since = last_look_;
    // Moved on before any early return, so a skipped moment is not found again.
    last_look_ = now;
  }
  auto schedule = ParseScanSchedule(deps_.read_schedule ? deps_.read_schedule() : Json());
  if (!schedule || schedule->kind == "off") return false;
  auto due = NextScheduledRun(*schedule, since);
  if (!due || *due > now) return false;
  if (deps_.scan_running && deps_.scan_running()) {
    log_.Write("WARN", "Scheduled Scan",
               LogFields{.detail = "A scan was already running", .success = false});
    return false;
  }
  log_.Write("INFO", "Scheduled Scan", LogFields{.detail = schedule->kind});
  if (deps_.start) deps_.start(schedule->kind);
  return true;
}

}  // namespace zuvo
