// The application object as the tests build it, and a window host that
// records the events the page was sent.
#ifndef ZUVO_APP_TESTING_TEST_WINDOW_API_H_
#define ZUVO_APP_TESTING_TEST_WINDOW_API_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/window_api.h"
#include "core/json.h"
#include "core/page_event.h"
#include "core/paths.h"
#include "platform/environment.h"
#include "platform/window_host.h"

namespace zuvo::testing {

// Paths from the environment (the test points ALLUSERSPROFILE at a temporary
// folder), the executable in `bin_dir`, an instance name of its own, process
// protections kept to the test's own children, the desktop entries in
// `bin_dir`, and started: the configuration and the log loaded
// and every thread running.
inline std::unique_ptr<WindowAPI> MakeTestWindowAPI(const std::string& bin_dir,
                                                    std::vector<std::string> args = {}) {
  static std::atomic<int> made{0};
  // The protections that freeze and end processes keep to the test's own
  // children: the machine is shared.
  platform::SetEnv("ZUVO_TEST_PROCESS_SCOPE", std::to_string(platform::ProcessId()));
  // Boot records and the preload list come from files that are not there,
  // never a real disk or the system's own list.
  platform::SetEnv("ZUVO_TEST_BOOT_DEVICES", JoinPath(bin_dir, "no-disk.img"));
  platform::SetEnv("ZUVO_TEST_PRELOAD_FILE", JoinPath(bin_dir, "ld.so.preload"));
  // Events go to no system log of the machine's: to the sockets a test
  // binds itself, or to none.
  for (const char* name : {"ZUVO_TEST_JOURNAL_SOCKET", "ZUVO_TEST_SYSLOG_SOCKET"}) {
    if (!platform::GetEnv(name)) platform::SetEnv(name, JoinPath(bin_dir, "no-log-socket"));
  }
  // The autostart and scan entries go to the test's folder, never the
  // user's own desktop.
  platform::SetEnv("XDG_CONFIG_HOME", JoinPath(bin_dir, "xdg-config"));
  platform::SetEnv("XDG_DATA_HOME", JoinPath(bin_dir, "xdg-data"));
  AppPaths paths = AppPaths::FromEnvironment(JoinPath(bin_dir, "zuvo"));
  std::string name =
      "ZUVO_Test_" + std::to_string(platform::ProcessId()) + "_" + std::to_string(made++);
  auto app = std::make_unique<WindowAPI>(paths, CommandLine::Parse(args), name);
  EXPECT_EQ(app->Start(), WindowAPI::Role::kFirstInstance);
  return app;
}

// A window host whose page records every event it is delivered; dialogs
// come from `dialogs`.
class RecordingHost : public platform::HeadlessWindowHost {
 public:
  explicit RecordingHost(
      std::unique_ptr<platform::Dialogs> dialogs = std::make_unique<platform::CancelledDialogs>())
      : HeadlessWindowHost(std::move(dialogs)) {}

  bool DeliverEvents(const std::string& batch) override {
    std::lock_guard lock(mutex_);
    for (const Json& e : Json::parse(batch)) events_.push_back({e["hook"], e["args"]});
    return connected_;
  }
  void set_connected(bool connected) {
    std::lock_guard lock(mutex_);
    connected_ = connected;
  }
  // The arguments of every event for `hook`, in order.
  std::vector<Json> Args(const std::string& hook) {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const PageEvent& e : events_) {
      if (e.hook == hook) out.push_back(e.args);
    }
    return out;
  }
  // Waits up to ten seconds for `count` events for `hook`.
  bool WaitFor(const std::string& hook, size_t count = 1) {
    for (int i = 0; i < 1000 && Args(hook).size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Args(hook).size() >= count;
  }

 private:
  std::mutex mutex_;
  std::vector<PageEvent> events_;
  bool connected_ = true;
};

}  // namespace zuvo::testing

#endif  // ZUVO_APP_TESTING_TEST_WINDOW_API_H_
