// A test fixture with a started application object in a folder of its own,
// a recording window host, and the page's bridge.
#ifndef ZUVO_APP_TESTING_APP_TEST_H_
#define ZUVO_APP_TESTING_APP_TEST_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/bridge.h"
#include "app/testing/test_window_api.h"
#include "app/window_api.h"
#include "core/event_log.h"
#include "platform/filesystem.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"

namespace zuvo::testing {

class AppTest : public ::testing::Test {
 protected:
  explicit AppTest(std::vector<std::string> args = {})
      : env_("ALLUSERSPROFILE", dir_.path()),
        // The profile is the test's own: file protection watches it.
        profile_env_("USERPROFILE", dir_.Child("home")),
        host_(std::make_unique<ScriptedDialogs>()) {
    platform::CreateDirectories(dir_.Child("home"));
    api_ = MakeTestWindowAPI(dir_.Child("bin"), std::move(args));
    api_->SetWindowHost(&host_);
    bridge_ = std::make_unique<Bridge>(*api_);
  }
  ~AppTest() override { api_->close(); }

  // A page call that must succeed; gives its answer.
  Json Call(std::string_view op, const Json& args) {
    BridgeReply reply = bridge_->Call(op, args.dump());
    EXPECT_EQ(reply.status, 200) << op << ": " << reply.body.dump();
    return reply.body;
  }
  int Entries(const std::string& action) {
    int n = 0;
    for (const Json& e : api_->log().Entries()) n += e.value("action", "") == action;
    return n;
  }
  bool WaitForEntries(const std::string& action, int count) {
    for (int i = 0; i < 1000 && Entries(action) < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Entries(action) >= count;
  }

  TempDir dir_;
  ScopedEnv env_;
  ScopedEnv profile_env_;
  RecordingHost host_;
  std::unique_ptr<WindowAPI> api_;
  std::unique_ptr<Bridge> bridge_;
};

}  // namespace zuvo::testing

#endif  // ZUVO_APP_TESTING_APP_TEST_H_
