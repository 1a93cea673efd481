#include "app/window_api.h"

#include <gtest/gtest.h>

#include "app/testing/test_window_api.h"
#include "core/paths.h"
#include "platform/file_lock.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/http_client.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

// A host that records what the page was sent.
class RecordingHost : public platform::HeadlessWindowHost {
 public:
  bool EvaluateScript(const std::string& script) override {
    std::lock_guard lock(mutex);
    scripts.push_back(script);
    return true;
  }
  std::mutex mutex;
  std::vector<std::string> scripts;
};

class WindowApiTest : public ::testing::Test {
 protected:
  WindowApiTest() : env_("ALLUSERSPROFILE", dir_.path()) {
    api_ = testing::MakeTestWindowAPI(dir_.Child("bin"));
  }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
  std::unique_ptr<WindowAPI> api_;
};

TEST_F(WindowApiTest, PathsFollowTheEnvironment) {
  const AppPaths& p = api_->paths();
  EXPECT_EQ(p.path_config, dir_.path());
  EXPECT_TRUE(platform::PathExists(p.file_config));
  EXPECT_EQ(p.path_heuristic, JoinPath(JoinPath(dir_.Child("bin"), "Engine"), "Heuristic"));
}

TEST_F(WindowApiTest, DriverSwitchWithoutDriverIsRolledBackAndPageReverted) {
  RecordingHost host;
  api_->set_window(&host);
  EXPECT_EQ(api_->update_config("driver_switch", true), false);
  EXPECT_EQ(api_->get_config()["driver_switch"], false);
  ASSERT_FALSE(host.scripts.empty());
  EXPECT_EQ(host.scripts.back(), "if(window.revertSwitch) window.revertSwitch('driver_switch');");
  api_->set_window(nullptr);
}

TEST_F(WindowApiTest, ShutdownTurnsProtectionsOffInMemoryOnlyAndWritesTheLog) {
  api_->update_config("process_switch", true);
  api_->shutdown();
  EXPECT_EQ(api_->get_config()["process_switch"], false);
  Json file = Json::parse(*platform::ReadFileText(api_->paths().file_config));
  EXPECT_EQ(file["process_switch"], true);
  Json log = Json::parse(*platform::ReadFileText(api_->paths().file_log));
  EXPECT_EQ(log[0]["detail"], "Create default config");
}

TEST_F(WindowApiTest, DropSendsOnlyItemsWithFullPaths) {
  RecordingHost host;
  api_->set_window(&host);
  api_->on_drop({std::string("C:\\a.exe"), std::nullopt, std::string("C:\\b.exe")});
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(host.mutex);
      if (!host.scripts.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(host.mutex);
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(host.scripts[0],
            "if(window.triggerContextScan) window.triggerContextScan([\"C:\\\\a.exe\",\"C:\\\\b.exe\"]);");
  api_->set_window(nullptr);
}

TEST_F(WindowApiTest, CloudChecksAreOffByDefaultAndOffersDoNotWait) {
  Json config = api_->get_config();
  EXPECT_EQ(config["cloud_switch"], false);
  auto host = platform::ParseHttpUrl(config["api_host"].get<std::string>());
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->secure);
  EXPECT_TRUE(host->host.ends_with(".example"));  // a reserved documentation name

  // No workers run in this fixture: the offer is queued and nothing waits.
  std::string file = JoinPath(dir_.path(), "offered.exe");
  ASSERT_TRUE(platform::WriteFileAtomic(file, "MZ"));
  api_->cloud_check(file);
  api_->cloud_check(file);
  EXPECT_EQ(api_->cloud_queue().pending_count(), 1u);
  EXPECT_FALSE(api_->perform_cloud_scan(file));
  EXPECT_EQ(api_->get_logs().size(), 1u);  // only "Create default config"
}

TEST_F(WindowApiTest, PickersWithoutWindowGiveEmptyLists) {
  EXPECT_TRUE(api_->select_files().empty());
  EXPECT_TRUE(api_->select_folder().empty());
  EXPECT_FALSE(api_->show_confirm("t", "m"));
  EXPECT_TRUE(api_->show_alert("t", "m", "anything"));
  EXPECT_FALSE(api_->export_logs(std::nullopt));
}

TEST_F(WindowApiTest, ShutdownFreesQuarantinedFilesAndTheNextStartLocksThemAgain) {
  std::string file = dir_.WriteFile(JoinPath("files", "a.exe"), "MZ");
  auto other = platform::FileLocker::Create(dir_.Child("other"));
  std::string error;
  ASSERT_EQ(api_->manage_named_list("quarantine", Json::array({file})), 1);
  EXPECT_TRUE(api_->virus_lock().IsLocked(file));
  EXPECT_FALSE(other->TryLock(file, &error));

  api_->shutdown();
  EXPECT_EQ(api_->virus_lock().size(), 0u);
  // A relock pass still running at exit locks nothing again.
  api_->virus_lock().RelockPass(api_->config().List("quarantine"));
  EXPECT_EQ(api_->virus_lock().size(), 0u);
  EXPECT_TRUE(other->TryLock(file, &error)) << error;
  EXPECT_EQ(platform::ReadFileText(file), "MZ") << "readable again";

  WindowAPI next(api_->paths());
  next.init_variables(false);
  next.load_config();
  next.virus_lock().RelockPass(next.config().List("quarantine"));
  EXPECT_TRUE(next.virus_lock().IsLocked(file));
}

TEST_F(WindowApiTest, ListOperationsReachTheirComponents) {
  std::string folder = dir_.Child("trusted");
  EXPECT_EQ(api_->manage_named_list("white_list", folder), 1);
  EXPECT_TRUE(api_->is_in_whitelist(JoinPath(folder, "x.exe")));
  EXPECT_FALSE(api_->sync_driver_whitelist(folder, true));
  EXPECT_TRUE(api_->remove_list_items("white_list", Json::array({folder})));
  EXPECT_FALSE(api_->is_in_whitelist(JoinPath(folder, "x.exe")));
  api_->init_whitelist();
  EXPECT_TRUE(api_->is_in_whitelist(api_->paths().file_zuvo));
  EXPECT_FALSE(api_->extract_list_items(Json::array({folder}), dir_.Child("nowhere")));
}

}  // namespace
}  // namespace zuvo

namespace zuvo {
namespace {

// The shipped rules, the configuration switch and the cache, wired together.
TEST_F(WindowApiTest, VerdictsFollowTheEngineSwitches) {
  std::string rules = JoinPath(JoinPath(ParentPath(platform::ExecutablePath()), "Engine"), "Heuristic");
  api_->heuristic().load_path(rules, nullptr);
  if (!api_->heuristic().has_rules()) GTEST_SKIP() << "this build has no YARA engine";
  std::string eicar = dir_.WriteFile(
      "eicar.com", R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)");

  // Rules off and no model loaded yet: not judged, which is not clean, and
  // not remembered either.
  Verdict unjudged = api_->safe_scan_engine(eicar);
  EXPECT_TRUE(unjudged.error()) << unjudged;
  EXPECT_EQ(api_->verdicts().cache_size(), 0u);
  api_->update_config("extension_switch", true);
  EXPECT_EQ(api_->safe_scan_engine(eicar), Verdict::Detected("Eicar:WinPE/Unknown.100!yr"));
  EXPECT_EQ(api_->verdicts().cache_size(), 1u);
  EXPECT_EQ(api_->safe_scan_engine(dir_.Child("missing.exe")), Verdict::Clean());
}

}  // namespace
}  // namespace zuvo
