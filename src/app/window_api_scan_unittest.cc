// The scanning side of the application object, through the page's bridge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/bridge.h"
#include "app/window_api.h"
#include "core/paths.h"
#include "platform/filesystem.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

using ::testing::HasSubstr;

std::string N(const std::string& path) { return NormPath(path, false).value_or(path); }

class WindowApiScanTest : public ::testing::Test {
 protected:
  explicit WindowApiScanTest(std::vector<std::string> args = {})
      : env_("ALLUSERSPROFILE", dir_.path()) {
    AppPaths paths = AppPaths::FromEnvironment(std::move(args), JoinPath(dir_.Child("bin"), "zuvo"));
    api_ = std::make_unique<WindowAPI>(paths);
    api_->init_variables(false);
    api_->load_config();
    api_->load_logs();
    host_ = std::make_unique<platform::HeadlessWindowHost>(std::make_unique<testing::ScriptedDialogs>());
    host_->SetScriptSink([this](const std::string& script) {
      std::lock_guard lock(mutex_);
      scripts_.push_back(script);
      return page_connected_;
    });
    api_->set_window(host_.get());
    bridge_ = std::make_unique<Bridge>(*api_);
  }
  ~WindowApiScanTest() override { api_->set_window(nullptr); }

  Json Call(std::string_view op, const Json& args) {
    BridgeReply reply = bridge_->Call(op, args.dump());
    EXPECT_EQ(reply.status, 200) << op << ": " << reply.body.dump();
    return reply.body;
  }
  int Entries(const std::string& action) {
    int n = 0;
    for (const Json& e : api_->get_logs()) n += e.value("action", "") == action;
    return n;
  }
  bool WaitForEntries(const std::string& action, int count) {
    for (int i = 0; i < 1000 && Entries(action) < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Entries(action) >= count;
  }
  // Runs the UI queue's dispatcher until it is empty.
  void Drain() {
    while (api_->ui_queue().DispatchOnce(
               [this](const std::string& batch) { return api_->evaluate_script(batch); },
               std::chrono::milliseconds(1)) > 0) {
    }
  }
  std::vector<std::string> Scripts(const std::string& hook) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& s : scripts_) {
      if (s.find("window." + hook + "(") != std::string::npos) out.push_back(s);
    }
    return out;
  }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
  std::unique_ptr<WindowAPI> api_;
  std::unique_ptr<platform::HeadlessWindowHost> host_;
  std::unique_ptr<Bridge> bridge_;
  std::mutex mutex_;
  std::vector<std::string> scripts_;
  bool page_connected_ = true;
};

TEST_F(WindowApiScanTest, ScanDeleteAndSummaryThroughThePage) {
  std::string folder = N(dir_.Child("samples"));
  for (int i = 0; i < 4; ++i) dir_.WriteFile("samples/f" + std::to_string(i) + ".exe", "x");
  // The page sends paths with "/".
  Call("start_scan", Json::array({Json::array({PagePath(folder)})}));
  ASSERT_TRUE(WaitForEntries("Scan Completed", 1));
  Drain();
  ASSERT_EQ(Scripts("finishScan").size(), 1u);
  EXPECT_THAT(Scripts("finishScan")[0], HasSubstr("scanned 4 files"));
  EXPECT_FALSE(api_->scan_jobs().state().scan_running);

  std::string victim = N(dir_.WriteFile("samples/f0.exe", "x"));
  Json deleted = Call("solve_scan", Json::array({Json::array({PagePath(victim)})}));
  EXPECT_EQ(deleted, Json::array({PagePath(victim)}));
  EXPECT_FALSE(platform::PathExists(victim));
  EXPECT_THAT(Scripts("finishScan").back(), HasSubstr("deleted 1 files"));
  EXPECT_EQ(Call("remove_virus_result", Json::array({Json::array({victim})})), 0);
  Call("stop_scan", Json::array());
}

TEST_F(WindowApiScanTest, ProcessViewsThroughThePage) {
  auto child = testing::SpawnedProcess::Start(testing::TestChildProgram(), {"sleep"});
  ASSERT_TRUE(child);
  Json list = Call("get_process_list", Json::array());
  bool found = false;
  for (const Json& p : list) {
    if (p["pid"] == child->pid()) {
      found = true;
      EXPECT_EQ(p["name"], BaseName(testing::TestChildProgram()));
      EXPECT_EQ(p["path"], PagePath(N(testing::TestChildProgram())));
    }
  }
  EXPECT_TRUE(found);
  Json info = Call("get_exe_info", Json::array({child->pid()}));
  EXPECT_EQ(info[0], BaseName(testing::TestChildProgram()));
  EXPECT_TRUE(Call("get_traffic_list", Json::array()).is_array());
  EXPECT_TRUE(Call("get_connections_list", Json::array()).is_array());
  EXPECT_EQ(Call("kill_process", Json::array({child->pid()})), true);
  EXPECT_TRUE(child->WaitExit(std::chrono::seconds(10)));
  EXPECT_EQ(Call("extract_paths_from_cmdline", Json::array({R"(x "C:\a b\c.exe")"})),
            Json::array({R"(C:\a b\c.exe)"}));
}

class EngineStartTest : public WindowApiScanTest {
 protected:
  EngineStartTest() : WindowApiScanTest({"-scan", "placeholder"}) {}
};

TEST_F(EngineStartTest, ReadyStartsTheSequenceOnceAndHandsTheScanPathToThePage) {
  api_->init_ui_ready();
  api_->init_ui_ready();
  ASSERT_TRUE(WaitForEntries("System", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Entries("System"), 1);
  ASSERT_EQ(Scripts("triggerContextScan").size(), 1u);
  EXPECT_THAT(Scripts("triggerContextScan")[0], HasSubstr("placeholder"));
  bool complete = false;
  for (const Json& e : api_->get_logs()) {
    complete |= e.value("detail", "") == "Engine Initialization Complete";
  }
  EXPECT_TRUE(complete);
}

class HeadlessStartTest : public WindowApiScanTest {
 protected:
  HeadlessStartTest() : WindowApiScanTest({"-scan", Target()}) { page_connected_ = false; }
  static std::string Target() {
    static testing::TempDir target;
    target.WriteFile("a.exe", "x");
    return target.path();
  }
};

TEST_F(HeadlessStartTest, WithNoPageTheScanRunsAnyway) {
  api_->init_ui_ready();
  ASSERT_TRUE(WaitForEntries("Scan Completed", 1));
  EXPECT_EQ(api_->scan_jobs().state().scan_count, 1);
}

}  // namespace
}  // namespace zuvo
