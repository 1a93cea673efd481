#include "app/main_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/event_log.h"
#include "core/paths.h"
#include "platform/window_host.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

// A host that holds each delivery until the test lets it go.
class HeldHost : public platform::HeadlessWindowHost {
 public:
  bool DeliverEvents(const std::string&) override {
    std::unique_lock lock(mutex_);
    inside_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return true;
  }
  void WaitInside() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return inside_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool inside_ = false;
  bool released_ = false;
};

// A host may be destroyed once it is unset: unsetting it waits for a
// delivery still under way on another thread.
TEST(MainWindowTest, UnsettingTheHostWaitsForADeliveryUnderWay) {
  testing::TempDir dir;
  EventLog log(JoinPath(dir.path(), "Report.json"));
  MainWindow window(log);
  HeldHost host;
  window.SetHost(&host);
  std::thread sender([&] { window.Send(PageEvent{"notice", Json::array()}); });
  host.WaitInside();
  auto unset = std::async(std::launch::async, [&] { window.SetHost(nullptr); });
  EXPECT_EQ(unset.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  host.Release();
  unset.get();
  sender.join();
  EXPECT_FALSE(window.HasWindow());
}

}  // namespace
}  // namespace zuvo
