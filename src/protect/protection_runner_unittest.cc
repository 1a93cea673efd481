#include "protect/protection_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/event_log.h"
#include "tests/support/log_entries.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace zuvo::protect {
namespace {

using namespace std::chrono_literals;
using zuvo::testing::WaitUntil;

// A switch whose next read can be held after it has read its value: the
// moment a loop has seen the switch off but not yet ended.
class HeldSwitch {
 public:
  bool Read() {
    bool value = on_;
    std::unique_lock lock(mutex_);
    if (hold_next_ && !value) {
      hold_next_ = false;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
    }
    return value;
  }
  // The next read that sees the switch off waits for Release.
  void HoldNextOff() {
    std::lock_guard lock(mutex_);
    hold_next_ = true;
  }
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return held_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  std::atomic<bool> on_{true};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_next_ = false;
  bool held_ = false;
};

class ProtectionRunnerTest : public ::testing::Test {
 protected:
  ProtectionRunner::Spec Spec() {
    return {.name = "test_loop",
            .switched_on = [this] { return switch_.Read(); },
            .loops = {{.turn = [this](ProtectionRunner::Run&) { ++turns_; }, .pause = 1ms}}};
  }
  // True when the loop keeps taking turns.
  bool Turning() {
    int seen = turns_;
    return WaitUntil([&] { return turns_ > seen + 2; }, 5s);
  }

  zuvo::testing::TempDir dir_;
  EventLog log_{dir_.Child("Report.json")};
  HeldSwitch switch_;
  std::atomic<int> turns_{0};
};

// The switch goes off and on again while the loop is between reading it
// off and ending: the Start made for "on" must leave a loop running.
TEST_F(ProtectionRunnerTest, StartWhileTheLoopIsEndingLeavesItRunning) {
  ProtectionRunner runner(log_, Spec());
  ASSERT_TRUE(runner.Start());
  ASSERT_TRUE(Turning());

  switch_.HoldNextOff();
  switch_.on_ = false;
  ASSERT_TRUE(switch_.WaitHeld());
  switch_.on_ = true;
  auto started = std::async(std::launch::async, [&] { return runner.Start(); });
  // Start must not decide on a run whose loop has read the switch off.
  EXPECT_EQ(started.wait_for(100ms), std::future_status::timeout);
  switch_.Release();
  EXPECT_TRUE(started.get());

  EXPECT_TRUE(runner.running());
  EXPECT_TRUE(Turning());
  runner.Stop();
  EXPECT_FALSE(runner.running());
}

TEST_F(ProtectionRunnerTest, EndsByItselfWhenTheSwitchGoesOffAndStartsAgain) {
  ProtectionRunner runner(log_, Spec());
  ASSERT_TRUE(runner.Start());
  switch_.on_ = false;
  EXPECT_TRUE(WaitUntil([&] { return !runner.running(); }, 5s));
  switch_.on_ = true;
  ASSERT_TRUE(runner.Start());
  EXPECT_TRUE(Turning());
}

// A turn that throws is logged and the loop goes on; one blocked outside
// the stop signal is woken by the spec's wake until it is out.
TEST_F(ProtectionRunnerTest, FailedTurnsAreLoggedAndBlockedOnesWoken) {
  std::atomic<int> failures{0};
  std::atomic<bool> woken{false};
  int after_stops = 0;
  ProtectionRunner::Spec spec = Spec();
  spec.loops.push_back({.turn = [&](ProtectionRunner::Run&) {
    if (failures++ < 2) throw std::runtime_error("turn failed");
    while (!woken) std::this_thread::sleep_for(1ms);
  }});
  spec.wake = [&] { woken = true; };
  spec.after_stop = [&] { ++after_stops; };
  ProtectionRunner runner(log_, spec);
  ASSERT_TRUE(runner.Start());
  ASSERT_TRUE(WaitUntil([&] { return failures >= 3; }, 5s));
  EXPECT_TRUE(runner.running());
  runner.Stop();
  EXPECT_TRUE(woken);
  EXPECT_EQ(after_stops, 1);

  std::vector<Json> warnings = zuvo::testing::LogEntries(log_, "test_loop");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].value("detail", ""), "turn failed");
}

// A preparation that refuses or throws starts nothing; a throw is logged.
TEST_F(ProtectionRunnerTest, RefusedPreparationStartsNothing) {
  const std::function<bool()> preparations[] = {
      [] { return false; }, []() -> bool { throw std::runtime_error("no watch"); }};
  for (const auto& prepare : preparations) {
    ProtectionRunner::Spec spec = Spec();
    spec.prepare = prepare;
    ProtectionRunner runner(log_, spec);
    EXPECT_FALSE(runner.Start());
    EXPECT_FALSE(runner.running());
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(turns_, 0);
  std::vector<Json> warnings = zuvo::testing::LogEntries(log_, "test_loop");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].value("detail", ""), "no watch");
}

}  // namespace
}  // namespace zuvo::protect
