// The scanning side of the application object, through the page's bridge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "app/bridge.h"
#include "app/engine_startup.h"
#include "app/main_window.h"
#include "app/testing/app_test.h"
#include "app/window_api.h"
#include "core/config_store.h"
#include "core/event_log.h"
#include "core/paths.h"
#include "engine/model/pe_scanner.h"
#include "engine/rules/yara_rules.h"
#include "lists/quarantine_locks.h"
#include "platform/command.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "processes/process_identity.h"
#include "scan/scan_jobs.h"
#include "scan/verdict_pipeline.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

using ::testing::HasSubstr;

std::string N(const std::string& path) {
  return NormPath(path, false).value_or(path);
}

class WindowApiScanTest : public testing::AppTest {
 protected:
  explicit WindowApiScanTest(std::vector<std::string> args = {}) : AppTest(std::move(args)) {}

  // The first argument of every event for `hook`, as text.
  std::vector<std::string> Firsts(const std::string& hook) {
    std::vector<std::string> out;
    for (const Json& args : host_.Args(hook)) out.push_back(args.empty() ? "" : args[0].dump());
    return out;
  }
};

TEST_F(WindowApiScanTest, ScanDeleteAndSummaryThroughThePage) {
  std::string folder = N(dir_.Child("samples"));
  for (int i = 0; i < 4; ++i) dir_.WriteFile("samples/f" + std::to_string(i) + ".exe", "x");
  // The page sends paths with "/".
  Call("start_scan", Json::array({Json::array({PagePath(folder)})}));
  ASSERT_TRUE(host_.WaitFor("finishScan"));
  EXPECT_THAT(Firsts("finishScan")[0], HasSubstr(R"("judged":4,)"));
  EXPECT_FALSE(api_->scan_jobs().state().scan_running);

  // Only a detection is deleted (this engine has found none: one is set).
  std::string victim = N(dir_.WriteFile("samples/f0.exe", "x"));
  std::string bystander = N(dir_.Child("samples/f1.exe"));
  api_->scan_jobs().SetResultsForTesting({victim});
  Json deleted =
      Call("solve_scan", Json::array({Json::array({PagePath(bystander), PagePath(victim)})}));
  EXPECT_EQ(deleted, Json::array({PagePath(victim)}));
  EXPECT_FALSE(platform::PathExists(victim));
  EXPECT_TRUE(platform::PathExists(bystander));
  EXPECT_THAT(Firsts("finishScan").back(), HasSubstr(R"("deleted":1})"));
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
  ExeInfo info = get_exe_info(child->pid());
  EXPECT_EQ(info.name, BaseName(testing::TestChildProgram()));
  EXPECT_TRUE(Call("get_traffic_list", Json::array()).is_array());
  EXPECT_TRUE(Call("get_connections_list", Json::array()).is_array());
  EXPECT_TRUE(Call("get_socket_list", Json::array()).is_array());
  EXPECT_EQ(Call("kill_process", Json::array({child->pid()})), true);
  EXPECT_TRUE(child->WaitExit(std::chrono::seconds(10)));
  EXPECT_EQ(extract_paths_from_cmdline(R"(x "C:\a b\c.exe")"),
            std::vector<std::string>{R"(C:\a b\c.exe)"});
}

// The standard anti-malware test file, which the shipped rules report.
constexpr char kEicar[] = R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)";

TEST_F(WindowApiScanTest, EngineLoadsAndAFolderScanFindsTheSamples) {
  if (!engine::YaraRules::Available()) GTEST_SKIP() << "no rule engine in this build";
  // The shipped test-file rule, beside the program as it is installed.
  std::string shipped =
      JoinPath(JoinPath(JoinPath(ParentPath(platform::ExecutablePath()), "Engine"), "Heuristic"),
               "Eicar.yar");
  auto rule = platform::ReadFileText(shipped);
  ASSERT_TRUE(rule.has_value()) << shipped;
  ASSERT_TRUE(platform::CreateDirectories(api_->paths().path_heuristic));
  ASSERT_TRUE(
      platform::WriteFileAtomic(JoinPath(api_->paths().path_heuristic, "Eicar.yar"), *rule));
  api_->config().Update("extension_switch", true);

  Call("init_ui_ready", Json::array());
  ASSERT_TRUE(WaitForEntries("System", 1));
  int loads = 0;
  for (const Json& e : api_->log().Entries()) {
    if (e.value("action", "") == "Load Engine") {
      ++loads;
      EXPECT_EQ(e["source"], "Eicar.yar");
    }
  }
  EXPECT_EQ(loads, 1);

  // Ten files, three of them detectable programs; a detectable text file is
  // passed over by the extension filter.
  std::vector<std::string> samples;
  for (int i = 0; i < 3; ++i) {
    samples.push_back(N(dir_.WriteFile("scan/s" + std::to_string(i) + ".exe", kEicar)));
  }
  dir_.WriteFile("scan/readme.txt", kEicar);
  for (int i = 0; i < 6; ++i) dir_.WriteFile("scan/deep/f" + std::to_string(i) + ".dll", "plain");
  // One sample is in quarantine: released for its scan, locked again after.
  ASSERT_EQ(
      Call("manage_named_list", Json::array({"quarantine", Json::array({samples[2]}), "add"})), 1);
  ASSERT_TRUE(api_->quarantine().IsLocked(samples[2]));

  Call("start_scan", Json::array({N(dir_.Child("scan"))}));
  ASSERT_TRUE(host_.WaitFor("finishScan"));
  EXPECT_THAT(Firsts("finishScan")[0], HasSubstr(R"("count":3,"judged":9,)"));
  ASSERT_TRUE(host_.WaitFor("addVirusResult", 3));
  EXPECT_EQ(Firsts("addVirusResult")[0], "\"Eicar:WinPE/Unknown.100!yr\"");
  EXPECT_EQ(Entries("Virus Detected"), 3);
  EXPECT_TRUE(api_->quarantine().IsLocked(samples[2]));

  // Deleting them all: the quarantined one leaves the list too.
  Json given = Json::array();
  for (const std::string& s : samples) given.push_back(PagePath(s));
  EXPECT_EQ(Call("solve_scan", Json::array({given})), given);
  for (const std::string& s : samples) EXPECT_FALSE(platform::PathExists(s)) << s;
  EXPECT_TRUE(api_->scan_jobs().state().virus_results.empty());
  EXPECT_TRUE(api_->config().Get()["quarantine"].empty());
  EXPECT_FALSE(api_->quarantine().IsLocked(samples[2]));
  EXPECT_THAT(Firsts("finishScan").back(), HasSubstr(R"("remaining":0,"deleted":3})"));
}

// The test file a user tries first is found by a page scan with the default
// settings: no rule switch, no rules installed, and no model loaded.
TEST_F(WindowApiScanTest, ThePageFindsTheEicarTestFileByDefault) {
  ASSERT_FALSE(api_->config().Get()["extension_switch"].get<bool>());
  dir_.WriteFile("plain/eicar.exe", std::string(kEicar) + "\r\n");
  dir_.WriteFile("plain/longer.exe", std::string(kEicar) + " and more");  // not the test file
  Call("start_scan", Json::array({N(dir_.Child("plain"))}));
  ASSERT_TRUE(host_.WaitFor("finishScan"));
  ASSERT_TRUE(host_.WaitFor("addVirusResult", 1));
  EXPECT_EQ(Firsts("addVirusResult"), std::vector<std::string>{"\"Eicar:WinPE/Unknown.100!yr\""});
  Json reasons = host_.Args("addVirusResult")[0][2];
  ASSERT_EQ(reasons.size(), 1u) << reasons.dump();
  EXPECT_EQ(reasons[0]["key"], "reason.rule");
  EXPECT_EQ(reasons[0]["params"], Json({{"rule", "Eicar_TestFile_100"}, {"matched", "$eicar"}}));
  EXPECT_EQ(Entries("Virus Detected"), 1);
}

// Linux names need not be UTF-8. The page is given such a name in a form it
// can hold and sends that form back: deleting and quarantining must reach
// the file itself. (Before, the page got a different name, the delete found
// nothing and the quarantine answered 1 with nothing locked.)
TEST_F(WindowApiScanTest, ANameThatIsNotUtf8IsDeletedAndQuarantinedFromThePage) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows names are UTF-16 and always reach the page as they are";
#endif
  if (!engine::YaraRules::Available()) GTEST_SKIP() << "no rule engine in this build";
  std::string shipped =
      JoinPath(JoinPath(JoinPath(ParentPath(platform::ExecutablePath()), "Engine"), "Heuristic"),
               "Eicar.yar");
  ASSERT_TRUE(platform::CreateDirectories(api_->paths().path_heuristic));
  ASSERT_TRUE(platform::WriteFileAtomic(JoinPath(api_->paths().path_heuristic, "Eicar.yar"),
                                        platform::ReadFileText(shipped).value_or("")));
  api_->config().Update("extension_switch", true);
  Call("init_ui_ready", Json::array());
  ASSERT_TRUE(WaitForEntries("System", 1));

  std::string victim = N(dir_.WriteFile("odd/bad\xff.exe", kEicar));
  Call("start_scan", Json::array({N(dir_.Child("odd"))}));
  ASSERT_TRUE(host_.WaitFor("finishScan"));
  ASSERT_TRUE(host_.WaitFor("addVirusResult", 1));
  Json shown = host_.Args("addVirusResult")[0][1];  // as the page got it
  ASSERT_TRUE(shown.is_string());
  EXPECT_NE(shown, victim);
  EXPECT_EQ(Call("solve_scan", Json::array({Json::array({shown})})), Json::array({victim}));
  EXPECT_FALSE(platform::PathExists(victim));
  EXPECT_TRUE(api_->scan_jobs().state().virus_results.empty());

  // The page's form of another such name, as its lists show it.
  std::string held = N(dir_.WriteFile("odd/held\xfe.exe", "MZ"));
  Json page_form = Json::parse(DumpCompact(Json(held)));
  EXPECT_EQ(Call("manage_named_list", Json::array({"quarantine", Json::array({page_form}), "add"})),
            1);
  EXPECT_TRUE(api_->quarantine().IsLocked(held));
  // Listed as the same file: after a reload of Config.json too.
  api_->config().Load();
  Json listed = api_->config().Get()["quarantine"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0]["file"] == held);
}

// A model that fails to load (a corrupt file, or a runtime that cannot
// start) is warned about by name and answers every file with an error; the
// page still gets false, and each failed verdict is logged once.
TEST_F(WindowApiScanTest, AModelThatFailsToLoadIsWarnedAboutAndJudgesNothing) {
  ASSERT_TRUE(platform::CreateDirectories(api_->paths().path_properties));
  ASSERT_TRUE(
      platform::WriteFileAtomic(JoinPath(api_->paths().path_properties, "model.onnx"), "garbage"));
  ASSERT_TRUE(platform::WriteFileAtomic(JoinPath(api_->paths().path_properties, "features.json"),
                                        R"(["a"])"));
  Call("init_ui_ready", Json::array());
  ASSERT_TRUE(WaitForEntries("System", 1));
  Json status_view = Call("get_status", Json::array())["engine"];
  EXPECT_EQ(status_view["state"], "unavailable");
  EXPECT_EQ(status_view["problems"].size(), 2u);  // no rules, and the broken model
  // The feature list beside a broken model is not a loaded engine file.
  EXPECT_EQ(status_view["model"], Json::array());
  EXPECT_EQ(status_view["rules"], Json::array());

  std::map<std::string, std::string> failed;  // source -> detail
  std::vector<std::string> loaded;
  for (const Json& e : api_->log().Entries()) {
    if (e.value("action", "") == "Engine Load Failed") {
      EXPECT_EQ(e["level"], "WARN");
      EXPECT_EQ(e["success"], false);
      failed[e["source"].get<std::string>()] = e["detail"].get<std::string>();
    }
    if (e.value("action", "") == "Load Engine") loaded.push_back(e["source"].get<std::string>());
  }
  EXPECT_THAT(loaded, ::testing::IsEmpty());
  ASSERT_EQ(failed.count("model.onnx"), 1u);
  EXPECT_FALSE(failed["model.onnx"].empty());
  // No rules either: the rule folder is named.
  EXPECT_EQ(failed.count(BaseName(api_->paths().path_heuristic)), 1u);
  engine::EngineStatus status = api_->properties().status();
  EXPECT_EQ(status.state, engine::EngineStatus::State::kUnavailable);
  EXPECT_THAT(status.reason, HasSubstr("model.onnx"));

  std::string file = N(dir_.WriteFile("x.exe", "MZ"));
  for (int call = 1; call <= 2; ++call) {
    // Not cached: each call is a scan, and an error, never clean.
    engine::Verdict verdict = api_->verdicts().safe_scan_engine(PagePath(file));
    EXPECT_TRUE(verdict.error());
    EXPECT_EQ(verdict.reason(), status.reason);
  }
  EXPECT_EQ(api_->verdicts().cache_size(), 0u);
}

// Run by its own test entry with one of the model runtime's libraries hidden
// from the process (named in ZUVO_TEST_HIDDEN_LIBRARY): the shipped model is
// warned about with the missing library, the status view says the model is
// off, and files are not called clean.
TEST_F(WindowApiScanTest, WithoutTheModelRuntimesLibrariesTheModelIsOff) {
  std::string hidden = platform::GetEnv("ZUVO_TEST_HIDDEN_LIBRARY").value_or("");
  if (hidden.empty()) {
    GTEST_SKIP() << "runs with a runtime library hidden";
  }
  std::string shipped =
      JoinPath(JoinPath(ParentPath(platform::ExecutablePath()), "Engine"), "Properties");
  const std::string& properties = api_->paths().path_properties;
  ASSERT_TRUE(platform::CreateDirectories(properties));
  for (const char* name : {"model.onnx", "features.json"}) {
    ASSERT_TRUE(platform::WriteFileAtomic(JoinPath(properties, name),
                                          *platform::ReadFileText(JoinPath(shipped, name))));
  }
  // Only the engines are looked at here: no protection is started.
  for (const char* key :
       {"process_switch", "document_switch", "system_switch", "driver_switch", "network_switch"}) {
    api_->config().Put(key, false);
  }
  Call("init_ui_ready", Json::array());
  ASSERT_TRUE(WaitForEntries("System", 1));

  std::map<std::string, std::string> failed;  // source -> detail
  for (const Json& e : api_->log().Entries()) {
    if (e.value("action", "") != "Engine Load Failed") continue;
    EXPECT_EQ(e["level"], "WARN");
    failed[e["source"].get<std::string>()] = e["detail"].get<std::string>();
  }
  ASSERT_EQ(failed.count("model.onnx"), 1u);
  EXPECT_EQ(failed["model.onnx"].rfind(hidden + " is missing", 0), 0u) << failed["model.onnx"];
  EXPECT_THAT(failed["model.onnx"],
              HasSubstr("Visual C++ Redistributable for Visual Studio 2015-2022"));
  EXPECT_EQ(Call("get_status", Json::array())["engine"]["state"], "unavailable");
  engine::EngineStatus status = api_->properties().status();
  EXPECT_EQ(status.state, engine::EngineStatus::State::kUnavailable);
  EXPECT_THAT(status.reason, HasSubstr(hidden + " is missing"));
  engine::Verdict verdict =
      api_->verdicts().safe_scan_engine(PagePath(N(dir_.WriteFile("x.exe", "MZ"))));
  EXPECT_EQ(verdict, engine::Verdict::Error(engine::Verdict::ErrorKind::kEngineUnavailable,
                                            status.reason));
}

// What exists but cannot be read is an error at once: a folder, and (never
// read, never waited on) a FIFO and a device.
TEST_F(WindowApiScanTest, WhatCannotBeReadIsAnErrorAtOnce) {
  std::string folder = N(dir_.Child("looks-like-a-file.exe"));
  ASSERT_TRUE(platform::CreateDirectories(folder));
  std::vector<std::string> unreadable = {PagePath(folder)};
#if !defined(_WIN32)
  std::string fifo = N(dir_.Child("pipe.exe"));
  ASSERT_EQ(platform::RunCommand({"mkfifo", fifo}).exit_code, 0);
  unreadable.push_back(fifo);
  unreadable.push_back("/dev/zero");
#endif
  for (const std::string& path : unreadable) {
    engine::Verdict verdict = api_->verdicts().safe_scan_engine(path);
    EXPECT_TRUE(verdict.error()) << path;
    EXPECT_FALSE(verdict.reason().empty()) << path;
  }
  // A missing file is simply clean: nothing to judge.
  EXPECT_TRUE(api_->verdicts().safe_scan_engine(N(dir_.Child("missing.exe"))).clean());
}

class EngineStartTest : public WindowApiScanTest {
 protected:
  EngineStartTest() : WindowApiScanTest({"-scan", "placeholder"}) {}
};

TEST_F(EngineStartTest, ReadyStartsTheSequenceOnceAndHandsTheScanPathToThePage) {
  Call("init_ui_ready", Json::array());
  Call("init_ui_ready", Json::array());
  ASSERT_TRUE(WaitForEntries("System", 1));
  ASSERT_TRUE(host_.WaitFor("triggerContextScan"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Entries("System"), 1);
  EXPECT_EQ(Firsts("triggerContextScan"), std::vector<std::string>{"\"placeholder\""});
  bool complete = false;
  for (const Json& e : api_->log().Entries()) {
    complete |= e.value("detail", "") == "Engine Initialization Complete";
  }
  EXPECT_TRUE(complete);
}

class HeadlessStartTest : public WindowApiScanTest {
 protected:
  HeadlessStartTest() : WindowApiScanTest({"-scan", Target()}) { host_.set_connected(false); }
  static std::string Target() {
    static testing::TempDir target;
    target.WriteFile("a.exe", "x");
    return target.path();
  }
};

TEST_F(HeadlessStartTest, WithNoPageTheScanRunsAnyway) {
  Call("init_ui_ready", Json::array());
  ASSERT_TRUE(WaitForEntries("Scan Completed", 1));
  EXPECT_EQ(api_->scan_jobs().state().scan_count, 1);
}

}  // namespace
}  // namespace zuvo
