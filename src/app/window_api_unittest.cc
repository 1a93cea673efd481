#include "app/window_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/bridge.h"
#include "app/engine_startup.h"
#include "app/main_window.h"
#include "app/testing/app_test.h"
#include "core/config_store.h"
#include "core/event_log.h"
#include "core/paths.h"
#include "engine/pe/testing/pe_builder.h"
#include "engine/rules/rule_scanner.h"
#include "lists/named_lists.h"
#include "lists/quarantine_locks.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"
#include "platform/http_client.h"
#include "scan/cloud_check_queue.h"
#include "scan/scan_jobs.h"
#include "scan/verdict_pipeline.h"
#include "tests/support/test_support.h"
#if defined(__linux__)
#include "tests/support/bound_datagram_socket.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_mount.h"
#endif
#include "tools/system_repair.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include "tests/support/file_modes.h"
#endif

namespace zuvo {
namespace {

using WindowApiTest = testing::AppTest;

TEST_F(WindowApiTest, PathsFollowTheEnvironment) {
  const AppPaths& p = api_->paths();
  EXPECT_EQ(p.path_config, dir_.path());
  EXPECT_TRUE(platform::PathExists(p.file_config));
  EXPECT_EQ(p.path_heuristic, JoinPath(JoinPath(dir_.Child("bin"), "Engine"), "Heuristic"));
}

// A driver that cannot be installed turns its switch back and says why.
TEST_F(WindowApiTest, TheDriverSwitchRevertsWithTheReasonWhenTheDriverCannotRun) {
  // This true is read before the update, so it does not mean that the driver runs: the call after
  // it still answers false.
  EXPECT_EQ(Call("get_status", Json::array())["protections"]["driver_switch"], true);
  // The answer is the state the switch ended in, not whether the call was handled: on was asked
  // for and off comes back.
  EXPECT_EQ(Call("update_config", Json::array({"driver_switch", true})), false);
  // The revert reaches the page as a host call of its own. ASSERT stops the test here, because the
  // indexing below needs a recorded call.
  ASSERT_TRUE(host_.WaitFor("revertSwitch", 1));
  Json args = host_.Args("revertSwitch")[0];
  ASSERT_EQ(args.size(), 2u) << args.dump();
  EXPECT_EQ(args[0], "driver_switch");
  EXPECT_NE(args[1].get<std::string>().find("missing"), std::string::npos) << args.dump();
  EXPECT_EQ(api_->config().Get()["driver_switch"], false);
}

// A switch starts and stops its protection at once, and the status view
// learns when a protection last blocked something.
TEST_F(WindowApiTest, AProtectionSwitchStartsItAndItsBlocksAreDated) {
  // driver_switch is left out because it cannot be turned on here, as the test above shows.
  for (const char* key : {"process_switch", "document_switch", "system_switch", "network_switch"}) {
    EXPECT_EQ(Call("get_status", Json::array())["protections"][key], true) << key;
    EXPECT_EQ(Call("update_config", Json::array({key, true})), true) << key;
    EXPECT_EQ(Call("update_config", Json::array({key, false})), false) << key;
  }

  // Until something is blocked the view holds an empty map, and switching protections on and off
  // has not counted as a block.
  EXPECT_EQ(Call("get_status", Json::array())["last_block"], Json::object());
  // A log entry alone is enough to date a block: this BLOCK entry, "Network Block", turns up under
  // network_switch.
  api_->log().Write("BLOCK", "Network Block", LogFields{.source = "x"});
  Json last = Call("get_status", Json::array())["last_block"];
  ASSERT_TRUE(last.contains("network_switch")) << last.dump();
  EXPECT_EQ(last["network_switch"], api_->log().Entries().back()["timestamp"]);
}

// The status view is told how processes are judged, and never more than is
// true: a test scope keeps the kernel's permission events out, so programs
// are judged after they start, and Linux holds none of them.
TEST_F(WindowApiTest, TheStatusSaysHowProcessesAreJudged) {
  ASSERT_EQ(Call("update_config", Json::array({"process_switch", true})), true);
  Json mode = Call("get_status", Json::array())["modes"]["process_switch"];
  EXPECT_EQ(mode["running"], true) << mode.dump();
  EXPECT_EQ(mode["judged"], "after_start") << mode.dump();
  EXPECT_FALSE(mode.contains("not_covered")) << mode.dump();
#if !defined(_WIN32)
  EXPECT_EQ(mode["can_hold"], false);
#endif
  EXPECT_EQ(Call("update_config", Json::array({"process_switch", false})), false);
  EXPECT_EQ(Call("get_status", Json::array())["modes"]["process_switch"]["running"], false);
}

// A scoped test run never guards the machine in the kernel: it names a
// cgroup of its own or polls, and the status says which.
TEST_F(WindowApiTest, TheStatusSaysHowNetworkProtectionRuns) {
  auto mode = [&] { return Call("get_status", Json::array())["modes"]["network_switch"]; };
  EXPECT_EQ(mode(), Json({{"running", false}}));
  ASSERT_EQ(Call("update_config", Json::array({"network_switch", true})), true);
  EXPECT_EQ(mode()["running"], true) << mode().dump();
  EXPECT_EQ(mode()["mode"], "polling") << mode().dump();
  EXPECT_FALSE(mode()["reason"].get<std::string>().empty());
  Call("update_config", Json::array({"network_switch", false}));
  EXPECT_EQ(mode(), Json({{"running", false}}));
}

TEST_F(WindowApiTest, CloudChecksAreOffByDefaultAndOffersDoNotWait) {
  Json config = api_->config().Get();
  EXPECT_EQ(config["cloud_switch"], false);
  auto host = platform::ParseHttpUrl(config["api_host"].get<std::string>());
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->secure);
  EXPECT_TRUE(host->host.ends_with(".example"));  // a reserved documentation name

  // The workers drop what is offered while cloud checks are off.
  std::string file = JoinPath(dir_.path(), "offered.exe");
  ASSERT_TRUE(platform::WriteFileAtomic(file, "MZ"));
  api_->cloud_queue().cloud_check(file);
  api_->cloud_queue().cloud_check(file);
  // Must come before the log is counted: a worker still busy with an offer could otherwise add an
  // entry after the check.
  EXPECT_TRUE(api_->cloud_queue().WaitIdle(std::chrono::seconds(10)));
  // Calling the check directly, past the queue, gives nothing either while the switch is off.
  EXPECT_FALSE(api_->cloud_queue().perform_cloud_scan(file));
  EXPECT_EQ(api_->log().size(), 1u);  // only "Create default config"
}

TEST_F(WindowApiTest, PickersWithoutWindowGiveEmptyAnswers) {
  api_->SetWindowHost(nullptr);
  EXPECT_EQ(Call("select_files", Json::array()), Json::array());
  EXPECT_EQ(Call("select_folder", Json::array()), Json::array());
  // A question nobody can see counts as a no, while an alert, which asks nothing, still reports
  // success.
  EXPECT_EQ(api_->window().show_confirm("t", "m"), false);
  EXPECT_EQ(api_->window().show_alert("t", "m", "anything"), true);
  EXPECT_EQ(Call("export_logs", Json::array()), false);
}

// The page asks for paths itself only where no picker can be shown.
TEST_F(WindowApiTest, PickersAreReportedOnlyWhereADialogCanBeShown) {
  EXPECT_EQ(Call("has_pickers", Json::array()), true);  // the scripted dialogs
  // A host is attached here but has no scripted dialogs, so the answer must depend on what the
  // host can show and not just on its presence.
  testing::RecordingHost without_dialogs;
  api_->SetWindowHost(&without_dialogs);
  EXPECT_EQ(Call("has_pickers", Json::array()), false);
  // This also keeps api_ from being left with the address of a local that is gone before the
  // fixture is torn down.
  api_->SetWindowHost(nullptr);
  EXPECT_EQ(Call("has_pickers", Json::array()), false);
}

// Closing lets go of the locks, but on Linux the quarantine holds while the
// program is closed: the file stays mode 000 until it leaves the list, also
// across the next start. Windows locks die with the process.
TEST_F(WindowApiTest, CloseLeavesQuarantinedFilesUnusableOnLinuxAndTheNextStartLocksThemAgain) {
  std::string file = dir_.WriteFile(JoinPath("files", "a.exe"), "MZ");
#if !defined(_WIN32)
  chmod(file.c_str(), 0640);
#endif
  auto other = platform::FileLocker::Create(dir_.Child("other"));
  std::string error;
  ASSERT_EQ(Call("manage_named_list", Json::array({"quarantine", Json::array({file})})), 1);
  EXPECT_TRUE(api_->quarantine().IsLocked(file));
  EXPECT_FALSE(other->TryLock(file, &error));

  api_->close();
  EXPECT_TRUE(api_->closed());
  EXPECT_EQ(api_->quarantine().size(), 0u);
  // A relock pass still running at exit locks nothing again.
  api_->quarantine().RelockPass(api_->config().List("quarantine"));
  EXPECT_EQ(api_->quarantine().size(), 0u);
#if defined(_WIN32)
  EXPECT_TRUE(other->TryLock(file, &error)) << error;
  EXPECT_EQ(platform::ReadFileText(file), "MZ") << "readable again";
#else
  EXPECT_EQ(testing::ModeOf(file), 0u) << "given back at exit";
#endif

  auto next = testing::MakeTestWindowAPI(dir_.Child("bin"));
#if !defined(_WIN32)
  EXPECT_EQ(testing::ModeOf(file), 0u) << "given back at the next start";
#endif
  next->quarantine().RelockPass(next->config().List("quarantine"));
  EXPECT_TRUE(next->quarantine().IsLocked(file));
  next->lists().remove_list_items("quarantine", Json::array({file}));
#if !defined(_WIN32)
  EXPECT_EQ(testing::ModeOf(file), 0640u);
#endif
  EXPECT_EQ(platform::ReadFileText(file), "MZ");
  next->close();
}

// A pop-up rule over its limit is refused with the reason and never kept;
// the saves after it still work ("Restore defaults" included, which keeps
// the quarantine), so a quarantine added afterwards survives a restart.
TEST_F(WindowApiTest, AnOversizedPopupRuleIsRefusedAndTheQuarantineSurvivesResetAndRestart) {
  std::string file = dir_.WriteFile(JoinPath("files", "a.exe"), "MZ");
  Json huge = {{"exe", std::string(1u << 20, 'a')}, {"class", "c"}, {"title", "t"}};
  BridgeReply refused = bridge_->Call("add_popup_rule", Json::array({huge}).dump());
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.dump().find("pop-up rule"), std::string::npos) << refused.body.dump();
  EXPECT_EQ(api_->config().List("block_list"), Json::array());

  ASSERT_EQ(Call("manage_named_list", Json::array({"quarantine", Json::array({file})})), 1);
  EXPECT_EQ(Call("update_config", Json::array({"language", "korean_switch"})), "korean_switch");
  EXPECT_EQ(Call("reset_config", Json::array()), true);
  EXPECT_EQ(api_->config().Text("language"), "english_switch");
  ASSERT_EQ(api_->config().List("quarantine").size(), 1u);
  EXPECT_TRUE(api_->quarantine().IsLocked(file));

  api_->close();
  auto next = testing::MakeTestWindowAPI(dir_.Child("bin"));
  Json listed = next->config().List("quarantine");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["file"], NormPath(file, false).value_or(file));
  EXPECT_EQ(next->config().Text("language"), "english_switch");
  next->quarantine().RelockPass(listed);
  EXPECT_TRUE(next->quarantine().IsLocked(file));
}

TEST_F(WindowApiTest, CloseTurnsProtectionsOffInMemoryOnlyAndWritesTheLog) {
  // Switches stored by an earlier run stay as the user left them.
  api_->close();
  // The file is edited only after the first app has closed, so that app's own saving does not get
  // in the way of the change.
  Json stored = Json::parse(*platform::ReadFileText(api_->paths().file_config));
  stored["process_switch"] = true;
  ASSERT_TRUE(platform::WriteFileAtomic(api_->paths().file_config, DumpFile(stored)));
  auto app = testing::MakeTestWindowAPI(dir_.Child("bin"));
  EXPECT_EQ(app->config().Get()["process_switch"], true);
  app->log().Write("INFO", "Before close");
  app->close();
  EXPECT_EQ(app->config().Get()["process_switch"], false);
  // Memory and file disagree on purpose: the running app sees the switch off, while the next start
  // finds it on.
  EXPECT_EQ(Json::parse(*platform::ReadFileText(app->paths().file_config))["process_switch"], true);
  Json log = Json::parse(*platform::ReadFileText(app->paths().file_log));
  // The entry has to be the last one on disk, so closing must write out what is pending and log
  // nothing after it.
  EXPECT_EQ(log.back()["action"], "Before close");
}

TEST_F(WindowApiTest, ListOperationsReachTheirComponents) {
  std::string folder = dir_.Child("trusted");
  EXPECT_EQ(Call("manage_named_list", Json::array({"white_list", folder})), 1);
  // The list holds the folder, yet a path below it matches; x.exe is never created, so the match
  // goes by path.
  EXPECT_TRUE(api_->lists().is_in_whitelist(JoinPath(folder, "x.exe")));
  EXPECT_EQ(Call("remove_list_items", Json::array({"white_list", Json::array({folder})})), true);
  EXPECT_FALSE(api_->lists().is_in_whitelist(JoinPath(folder, "x.exe")));
  api_->lists().init_whitelist(api_->paths().file_zuvo);
  EXPECT_TRUE(api_->lists().is_in_whitelist(api_->paths().file_zuvo));
  EXPECT_EQ(Call("extract_list_items", Json::array({Json::array({folder}), dir_.Child("nowhere")})),
            false);
}

// The engine start backs up the boot records (here an image file the tests
// name as the only disk); the page lists a changed one and has it restored.
TEST_F(WindowApiTest, TheStartBacksUpBootRecordsThatThePageCanRestore) {
  // A boot record is 512 bytes ending in the signature 0x55 0xAA at offsets 510 and 511. The 'z'
  // sector written later differs in every byte.
  std::string sector(512, 'a');
  sector[510] = '\x55';
  sector[511] = '\xAA';
  // The image has to exist before init_ui_ready, since the start takes its backup from it.
  dir_.WriteFile("bin/no-disk.img", sector);
  const std::string disk =
      JoinPath(dir_.Child("bin"), "no-disk.img");  // the name the app was given
  api_->engine().init_ui_ready();
  ASSERT_TRUE(WaitForEntries("System", 1));
  // The log entry may come before the backup is finished, so this polls for up to 5 seconds (500
  // times 10 ms). The loop also ends on a timeout, hence the size check after it.
  for (int i = 0; i < 500 && api_->system_repair().BackedUpDrives().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(api_->system_repair().BackedUpDrives().size(), 1u);
  // Changed only once the backup exists; any earlier and the backup could hold the 'z' sector
  // instead.
  dir_.WriteFile("bin/no-disk.img", std::string(512, 'z'));
  EXPECT_EQ(Call("check_system_mbr", Json::array()), true);
  Json items = Call("scan_system_repair", Json::array());
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0], Json({{"id", "mbr|0"}, {"display", "repair_mbr"}, {"path", disk}}));
  EXPECT_EQ(Call("execute_system_repair", Json::array({Json::array({"mbr|0"})})), true);
  EXPECT_EQ(platform::ReadFileText(disk), sector);
  EXPECT_EQ(Entries("MBR Repaired"), 1);
  EXPECT_EQ(Entries("System Repair"), 1);
  Json support = Call("get_repair_support", Json::array());
#if defined(_WIN32)
  EXPECT_EQ(support["registry"], true);
#else
  EXPECT_EQ(support, Json::parse(R"({"registry": false, "kinds": ["mbr", "image"]})"));
#endif
}

// The whole object, built, used and torn down with every thread running:
// nothing may hang or be left running (ThreadSanitizer watches the rest).
TEST(WindowApiLifetimeTest, BuiltAndTornDownTenTimesWithThreadsRunning) {
  testing::TempDir dir;
  testing::ScopedEnv env("ALLUSERSPROFILE", dir.path());
  for (int i = 0; i < 5; ++i) dir.WriteFile("scan/f" + std::to_string(i) + ".exe", "MZ");
  for (int round = 0; round < 10; ++round) {
    // Declared before the app so that it outlives it: threads of the app may call the host until
    // the teardown is over.
    testing::RecordingHost host;
    auto app = testing::MakeTestWindowAPI(dir.Child("bin"));
    app->SetWindowHost(&host);
    app->engine().init_ui_ready();
    app->scan_jobs().start_scan(dir.Child("scan"));
    app->cloud_queue().cloud_check(dir.Child("scan/f0.exe"));
    app->window().on_drop({std::string("C:\\a.exe")});
    // Even rounds wait for the scan to end; odd rounds go straight to close, which may then meet a
    // scan still running.
    if (round % 2 == 0) {
      ASSERT_TRUE(host.WaitFor("finishScan"));
    }
    app->close();
    app.reset();
  }
  Json log =
      Json::parse(*platform::ReadFileText(JoinPath(JoinPath(dir.path(), "ZUVO"), "Report.json")));
  EXPECT_GE(log.size(), 10u);
}

// The shipped rules, the configuration switch and the cache, wired together.
TEST_F(WindowApiTest, VerdictsFollowTheEngineSwitches) {
  std::string rules =
      JoinPath(JoinPath(ParentPath(platform::ExecutablePath()), "Engine"), "Heuristic");
  api_->heuristic().load_path(rules, nullptr);
  if (!api_->heuristic().has_rules()) GTEST_SKIP() << "this build has no YARA engine";
  std::string eicar = dir_.WriteFile(
      "eicar.com", R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)");
  // A program with a packer's section name, which a shipped rule reports.
  engine::pe::testing::PeBuilder pe;
  pe.sections.push_back({"UPX0", 0x1000, 0, std::string(512, '\0')});
  std::string packed = dir_.WriteFile("packed.exe", pe.Build());

  // The test file is found with the rules off and no model, by the engine
  // itself.
  EXPECT_EQ(api_->verdicts().safe_scan_engine(eicar),
            Verdict::Detected("Eicar:WinPE/Unknown.100!yr"));
  EXPECT_EQ(api_->verdicts().cache_size(), 1u);
  // Rules off and no model loaded yet: not judged, which is not clean, and
  // not remembered either.
  Verdict unjudged = api_->verdicts().safe_scan_engine(packed);
  EXPECT_TRUE(unjudged.error()) << unjudged;
  EXPECT_EQ(api_->verdicts().cache_size(), 1u);
  Call("update_config", Json::array({"extension_switch", true}));
  EXPECT_EQ(api_->verdicts().safe_scan_engine(packed),
            Verdict::Detected("Packer:WinPE/Unknown.60!yr"));
  EXPECT_EQ(api_->verdicts().cache_size(), 1u);  // the switch emptied the cache
  EXPECT_EQ(api_->verdicts().safe_scan_engine(dir_.Child("missing.exe")), Verdict::Clean());
}

#if defined(__linux__)
// A mount of the test's own, named to the program before it starts: the only
// place its permission events may watch.
struct GuardedMount {
  GuardedMount() : env("ZUVO_TEST_GUARD_MOUNTS", mount.path()) {}
  testing::ScratchMount mount;
  testing::ScopedEnv env;
};

class GuardedWindowApiTest : protected GuardedMount, public testing::AppTest {};

// The whole road as root: the switch starts the guard on the test's mount,
// the real rules judge, and reading a detected file there is refused while
// the reader is left alone and the file can still be deleted.
TEST_F(GuardedWindowApiTest, ReadingADetectedFileIsRefusedThroughTheWholeProgram) {
  if (mount.path().empty()) GTEST_SKIP() << "needs root to mount a tmpfs";
  std::string rules =
      JoinPath(JoinPath(ParentPath(platform::ExecutablePath()), "Engine"), "Heuristic");
  api_->heuristic().load_path(rules, nullptr);
  if (!api_->heuristic().has_rules()) GTEST_SKIP() << "this build has no YARA engine";
  Call("update_config", Json::array({"extension_switch", true}));
  ASSERT_EQ(Call("update_config", Json::array({"process_switch", true})), true);
  Json mode = Call("get_status", Json::array())["modes"]["process_switch"];
  EXPECT_EQ(mode["judged"], "before_start") << mode.dump();

  std::string eicar = mount.path() + "/eicar.com";
  {
    std::ofstream out(eicar, std::ios::binary);
    out << R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)";
  }
  testing::ProgramRun cat = testing::RunProgram({"/bin/cat", eicar});
  EXPECT_EQ(cat.exit_code, 1);
  EXPECT_EQ(cat.signal, 0);
  EXPECT_NE(cat.output.find("Operation not permitted"), std::string::npos) << cat.output;
  EXPECT_EQ(testing::RunProgram({"/bin/rm", eicar}).exit_code, 0);
  EXPECT_FALSE(platform::PathExists(eicar));
  EXPECT_EQ(Entries("Process Block"), 1);
  EXPECT_EQ(Call("update_config", Json::array({"process_switch", false})), false);
}
#endif  // defined(__linux__)

#if defined(__linux__)
// Every entry also reaches the system's log, here a syslog socket of the
// test's own, with its Elastic Common Schema fields: a scan's detection with
// its rule and hash, and a block; with the switch off, nothing.
TEST(SystemLogTest, DetectionsAndBlocksReachTheSystemsLog) {
  testing::TempDir dir;
  testing::BoundDatagramSocket syslog(dir.Child("syslog"));
  ASSERT_TRUE(syslog.bound());
  testing::ScopedEnv socket("ZUVO_TEST_SYSLOG_SOCKET", dir.Child("syslog"));
  testing::ScopedEnv no_journal("ZUVO_TEST_JOURNAL_SOCKET", dir.Child("no-journal"));
  testing::ScopedEnv data("ALLUSERSPROFILE", dir.Child("data"));
  auto api = testing::MakeTestWindowAPI(dir.Child("bin"));
  std::string eicar = dir.WriteFile("eicar.com",
                                    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
  api->scan_jobs().start_scan(eicar);
  auto receive_until = [&](const std::string& action) {
    for (int i = 0; i < 200; ++i) {
      std::string line = syslog.Receive();
      if (line.empty()) return std::string();
      if (line.find("event.action=\"" + action + "\"") != std::string::npos) return line;
    }
    return std::string();
  };
  std::string detected = receive_until("Virus Detected");
  EXPECT_NE(detected.find("rule.name=\"Eicar:WinPE/Unknown.100!yr\""), std::string::npos) << detected;
  EXPECT_NE(detected.find("file.hash.sha256=\""), std::string::npos) << detected;
  EXPECT_NE(detected.find("file.path=\"" + eicar + "\""), std::string::npos) << detected;
  EXPECT_FALSE(receive_until("Scan Completed").empty());

  api->log().Write("BLOCK", "File Block", {.hash = "ab12", .source = eicar});
  std::string block = receive_until("File Block");
  EXPECT_EQ(block.rfind("<12>1 ", 0), 0u) << block;  // user facility, warning
  EXPECT_NE(block.find("event.kind=\"alert\""), std::string::npos) << block;

  ASSERT_TRUE(api->config().Update("system_log_switch", false).is_boolean());
  api->log().Write("BLOCK", "File Block", {.source = "/after"});
  EXPECT_TRUE(receive_until("File Block").empty());
  api->close();
}
#endif

#if defined(__linux__)
// The organisation's policy: its settings apply at start, the locked ones
// are refused to the page with a clear error and listed as managed; a
// malformed policy changes nothing and is warned about, and so is one that
// anyone but root could change.
TEST(MachinePolicyAppTest, LockedSettingsApplyAndCannotBeChangedHere) {
  if (geteuid() != 0) GTEST_SKIP() << "a policy file must belong to root";
  testing::TempDir dir;
  std::string policy = dir.WriteFile(
      "policy.json",
      R"({"settings": {"network_switch": false, "scan_workers": 3}, "locked": ["scan_workers"]})");
  chmod(policy.c_str(), 0644);
  testing::ScopedEnv file("ZUVO_TEST_POLICY_FILE", policy);
  testing::ScopedEnv data("ALLUSERSPROFILE", dir.Child("data"));
  {
    auto api = testing::MakeTestWindowAPI(dir.Child("bin"));
    Bridge bridge(*api);
    EXPECT_EQ(api->config().Int("scan_workers"), 3);
    EXPECT_EQ(bridge.Call("get_managed_settings", "[]").body, Json::array({"scan_workers"}));
    BridgeReply refused = bridge.Call("update_config", R"(["scan_workers", 1])");
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(DumpCompact(refused.body).find("set by your organisation"), std::string::npos)
        << DumpCompact(refused.body);
    EXPECT_EQ(api->config().Int("scan_workers"), 3);
    EXPECT_EQ(bridge.Call("update_config", R"(["network_switch", false])").status, 200);
    api->close();
  }
  for (const char* broken : {"{ not json", R"({"settings": {"scan_workers": "many"}})"}) {
    platform::WriteFileAtomic(policy, broken);
    chmod(policy.c_str(), 0644);
    auto api = testing::MakeTestWindowAPI(dir.Child("bin"));
    bool warned = false;
    for (const Json& e : api->log().Entries()) warned |= e.value("action", "") == "load_policy";
    EXPECT_TRUE(warned) << broken;
    EXPECT_TRUE(Bridge(*api).Call("get_managed_settings", "[]").body.empty()) << broken;
    api->close();
  }
  platform::WriteFileAtomic(policy, R"({"settings": {"scan_workers": 5}, "locked": ["scan_workers"]})");
  chmod(policy.c_str(), 0666);  // anyone could write it
  auto api = testing::MakeTestWindowAPI(dir.Child("bin"));
  EXPECT_NE(api->config().Int("scan_workers"), 5);
  api->close();
}
#endif

}  // namespace
}  // namespace zuvo
