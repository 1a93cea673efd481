#include "protect/protection_runner.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace zuvo::protect {
namespace {

// A turn that failed waits at least this long before the next, so a fault
// that repeats does not spin.
constexpr std::chrono::milliseconds kRetryAfterFailure{100};
// How often Stop wakes loops that are not yet out.
constexpr std::chrono::milliseconds kWakeAgain{50};

}  // namespace

bool ProtectionRunner::Run::KeepGoing() {
  if (stop_.stop_requested()) return false;
  std::lock_guard lock(runner_.state_mutex_);
  if (!runner_.running_) return false;
  if (runner_.spec_.switched_on()) return true;
  runner_.running_ = false;
  return false;
}

void ProtectionRunner::Run::Finish() {
  std::lock_guard lock(runner_.state_mutex_);
  runner_.running_ = false;
}

ProtectionRunner::ProtectionRunner(EventLog& log, Spec spec) : log_(log), spec_(std::move(spec)) {}

ProtectionRunner::~ProtectionRunner() {
  Stop();
}

bool ProtectionRunner::Start() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  {
    std::lock_guard lock(state_mutex_);
    if (running_) return true;
  }
  JoinLoops();  // a run that ended by itself
  bool prepared = false;
  try {
    prepared = !spec_.prepare || spec_.prepare();
  } catch (...) {
    log_.WarnCaught(spec_.name);
  }
  if (!prepared) return false;
  stop_ = std::make_unique<StopSignal>();
  {
    std::lock_guard lock(state_mutex_);
    running_ = true;
    loops_in_ = spec_.loops.size();
  }
  for (size_t i = 0; i < spec_.loops.size(); ++i) {
    try {
      threads_.emplace_back(
          [this, &loop = spec_.loops[i], stop = stop_.get()] { RunLoop(loop, *stop); });
    } catch (const std::system_error& e) {
      log_.Warn(spec_.name, e.what());
      {
        std::lock_guard lock(state_mutex_);
        running_ = false;
        loops_in_ -= spec_.loops.size() - i;  // those never started
      }
      JoinLoops();
      AfterStop();
      return false;
    }
  }
  return true;
}

void ProtectionRunner::Stop() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  JoinLoops();
  {
    std::lock_guard lock(state_mutex_);
    running_ = false;
  }
  AfterStop();
}

void ProtectionRunner::AfterStop() {
  if (!spec_.after_stop) return;
  try {
    spec_.after_stop();
  } catch (...) {
    log_.WarnCaught(spec_.name);  // Stop runs in destructors: it never throws
  }
}

bool ProtectionRunner::running() const {
  std::lock_guard lock(state_mutex_);
  return running_;
}

void ProtectionRunner::JoinLoops() {
  if (stop_) stop_->Request();
  if (spec_.wake) {
    std::unique_lock lock(state_mutex_);
    while (loops_in_ > 0) {
      lock.unlock();
      try {
        spec_.wake();
      } catch (...) {
        log_.WarnCaught(spec_.name);
      }
      lock.lock();
      loop_out_.wait_for(lock, kWakeAgain, [this] { return loops_in_ == 0; });
    }
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void ProtectionRunner::RunLoop(const Loop& loop, const StopSignal& stop) {
  Run run(*this, stop);
  bool go_on = !loop.pause_first || stop.SleepFor(loop.pause);
  while (go_on && run.KeepGoing()) {
    std::chrono::milliseconds pause = loop.pause;
    try {
      loop.turn(run);
    } catch (...) {
      log_.WarnCaught(spec_.name);
      pause = std::max(pause, kRetryAfterFailure);
    }
    if (pause.count() > 0) go_on = stop.SleepFor(pause);
  }
  std::lock_guard lock(state_mutex_);
  --loops_in_;
  loop_out_.notify_all();
}

}  // namespace zuvo::protect
