// The lifecycle every protection shares: its loops run on threads of their
// own while its switch is on, a failure in one turn is logged and the next
// turn comes, and Start and Stop may race with a loop that is ending.
//
// A protection describes itself in a Spec (its switch, its loops, what to
// set up before they start and what to put away after they end) and keeps
// only its loop bodies.
//
// A loop ends by itself at the first turn that reads its switch off. That
// read and the run's end are one step under the runner's lock, so a Start
// that comes while a loop is ending either finds the run still going (and
// the loop will read the switch on, since a switch is set before its side
// effect starts us) or finds it ended and starts a new one: never a run
// reported running whose loop has gone.
//
// Threading: Start, Stop and running may be called from any thread but the
// loops' own. The Spec's hooks run on the caller's thread, under the
// runner's lifecycle lock; switched_on runs on the loop threads under its
// state lock, so it must not call back into the runner.
#ifndef ZUVO_PROTECT_PROTECTION_RUNNER_H_
#define ZUVO_PROTECT_PROTECTION_RUNNER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/event_log.h"
#include "core/stop_signal.h"

namespace zuvo::protect {

class ProtectionRunner {
 public:
  // What a loop's turn sees of its run.
  class Run {
   public:
    // False once Stop was asked, the switch reads off or another loop of
    // the run ended it. For turns that loop inside themselves.
    bool KeepGoing();
    // Sleeps for `period` or until Stop; false when stopped.
    bool Pause(std::chrono::milliseconds period) const { return stop_.SleepFor(period); }
    const StopSignal& stop() const { return stop_; }
    // Ends the run from inside (a loop that cannot go on); running() is
    // false from here.
    void Finish();

   private:
    friend class ProtectionRunner;
    Run(ProtectionRunner& runner, const StopSignal& stop) : runner_(runner), stop_(stop) {}
    ProtectionRunner& runner_;
    const StopSignal& stop_;
  };

  struct Loop {
    // One turn; called again while the run goes on. An exception it throws
    // is logged and the next turn comes after the pause.
    std::function<void(Run&)> turn;
    std::chrono::milliseconds pause{0};  // between turns
    bool pause_first = false;            // the first turn also waits a pause
  };

  struct Spec {
    std::string name;                   // names the loops' failures in the log
    std::function<bool()> switched_on;  // read before every turn
    std::vector<Loop> loops;
    // Optional. Before the loops start; false (or a throw, logged) refuses
    // the Start.
    std::function<bool()> prepare;
    // Optional. Wakes a turn blocked on something other than the stop
    // signal (a watch, a port); called again until the loops are out.
    std::function<void()> wake;
    // Optional. After Stop has joined the loops (also when none ran), and
    // when a Start fails after prepare.
    std::function<void()> after_stop;
  };

  ProtectionRunner(EventLog& log, Spec spec);
  ProtectionRunner(const ProtectionRunner&) = delete;
  ProtectionRunner& operator=(const ProtectionRunner&) = delete;
  // Stops; the owner's members the hooks use must still stand.
  ~ProtectionRunner();

  // True when the loops run afterwards, also when they already did.
  bool Start();
  // Ends the loops and joins them, then runs after_stop.
  void Stop();
  bool running() const;

 private:
  void RunLoop(const Loop& loop, const StopSignal& stop);
  void JoinLoops();  // under lifecycle_mutex_
  void AfterStop();  // under lifecycle_mutex_

  EventLog& log_;
  const Spec spec_;

  // Start and Stop, one at a time; taken before state_mutex_.
  std::mutex lifecycle_mutex_;
  std::unique_ptr<StopSignal> stop_;
  std::vector<std::thread> threads_;

  mutable std::mutex state_mutex_;  // guards the members below
  std::condition_variable loop_out_;
  bool running_ = false;
  size_t loops_in_ = 0;  // loop threads not yet out of their loop
};

}  // namespace zuvo::protect

#endif  // ZUVO_PROTECT_PROTECTION_RUNNER_H_
