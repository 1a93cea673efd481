/*
 * Tests popup rules as pure functions with tables, and everything else against real windows of
 * child programs. A window test starts a child, waits until the platform lists its window, and
 * only then runs a pass, the loop or a capture, because a pass acts on what is on display at that
 * moment. The fixture supplies the shared config store, a scope of this process's descendants and
 * a kill callback that records pids. A test can therefore tell the windows acted on from the
 * programs that merely ended.
 */
#include "protect/popup_interception.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "platform/top_windows.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"
#if !defined(_WIN32)
#include "tests/support/x_server_linux.h"
#endif

namespace zuvo::protect {
namespace {

using std::chrono::milliseconds;
using zuvo::testing::SpawnedProcess;
using zuvo::testing::TestChildProgram;
using zuvo::testing::WaitUntil;

#if defined(_WIN32)
// The name of the file to start and also the program name in the rules. Rules compare it exactly,
// so it needs the ending the platform reports.
constexpr char kWindowExe[] = "zuvo_test_window.exe";
#else
constexpr char kWindowExe[] = "zuvo_test_window";
#endif

// Builds the shape that an entry of block_list has and that a capture returns under "rule", so one
// helper serves for both input and expected output.
Json Rule(const std::string& exe, const std::string& class_name, const std::string& title) {
  return Json{{"exe", exe}, {"class", class_name}, {"title", title}};
}

TEST(PopupRulesTest, MatchExactlyOnProgramAndClassOrTitle) {
  const struct {
    // Held as raw Json so that a row can carry a broken rule. In the last row the class is the
    // number 5, yet a block is expected: the title "Offer" matches, and a title is enough without
    // the class.
    Json rule;
    std::optional<std::string> exe;
    const char* class_name;
    const char* title;
    bool blocks;
  } cases[] = {
      {Rule("ad.exe", "AdClass", "Offer"), "ad.exe", "AdClass", "Offer", true},
      {Rule("ad.exe", "AdClass", "Offer"), "ad.exe", "AdClass", "Other title", true},
      {Rule("ad.exe", "AdClass", "Offer"), "ad.exe", "OtherClass", "Offer", true},
      {Rule("ad.exe", "AdClass", "Offer"), "ad.exe", "OtherClass", "Other title", false},
      {Rule("ad.exe", "AdClass", "Offer"), "other.exe", "AdClass", "Offer", false},
      // An empty program name never blocks, whatever else matches.
      {Rule("", "AdClass", "Offer"), "", "AdClass", "Offer", false},
      // An empty title matches every untitled window of that program.
      {Rule("ad.exe", "AdClass", ""), "ad.exe", "AnyClass", "", true},
      {Rule("ad.exe", "AdClass", ""), "ad.exe", "AnyClass", "Titled", false},
      // Case counts.
      {Rule("Setup.exe", "C", "T"), "setup.exe", "C", "T", false},
      {Rule("ad.exe", "adclass", "offer"), "ad.exe", "AdClass", "Offer", false},
      // A program whose name is unknown matches nothing.
      {Rule("ad.exe", "AdClass", "Offer"), std::nullopt, "AdClass", "Offer", false},
      // Malformed rules match nothing.
      {Json("ad.exe"), "ad.exe", "AdClass", "Offer", false},
      {Json{{"exe", "ad.exe"}}, "ad.exe", "AdClass", "Offer", false},
      {Json{{"exe", "ad.exe"}, {"class", 5}, {"title", "Offer"}}, "ad.exe", "5", "Offer", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RuleBlocks(c.rule, c.exe, c.class_name, c.title), c.blocks)
        << c.rule.dump() << " / " << c.exe.value_or("(unknown)") << " / " << c.class_name << " / "
        << c.title;
  }
}

// Either the program name or the window class is enough to pass: "app.exe" passes through its
// class alone. Both are compared with case, so "Explorer.EXE" does not pass, and an unknown
// program with an ordinary class does not either.
TEST(PopupRulesTest, ShellAndSystemWindowsAlwaysPass) {
  const struct {
    std::optional<std::string> exe;
    const char* class_name;
    bool passes;
  } cases[] = {
      {"explorer.exe", "CabinetWClass", true},
      {"System Idle Process", "X", true},
      {"app.exe", "Windows.UI.Core.CoreWindow", true},
      {"Explorer.EXE", "CabinetWClass", false},
      {"app.exe", "windows.ui.core.corewindow", false},
      {"app.exe", "AppClass", false},
      {std::nullopt, "AppClass", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PassesByDefault(c.exe, c.class_name), c.passes)
        << c.exe.value_or("(unknown)") << " / " << c.class_name;
  }
}

// The windows the tests make live on a display of their own: on Linux an
// Xvfb the test starts (never the user's display); on Windows the session's
// desktop, where only the tests' own windows and processes are touched.
class PopupInterceptionTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running. The server has to be up
  // before DISPLAY is set, since the server supplies the display's name.
  void SetUp() override {
#if !defined(_WIN32)
    if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    server_ = std::make_unique<zuvo::testing::XServer>(dir_.path());
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    display_ = std::make_unique<zuvo::testing::ScopedEnv>("DISPLAY", server_->display());
    // Emptied so that a Wayland session around the test run does not decide whether windows can be
    // listed.
    wayland_ = std::make_unique<zuvo::testing::ScopedEnv>("WAYLAND_DISPLAY", "");
    ASSERT_TRUE(platform::TopWindowsSupport().available) << platform::TopWindowsSupport().reason;
#endif
  }

  // Rules put into config_ after this call still reach the object built from it, which the loop
  // test relies on. The kill callback holds the fixture's address, so that object must not outlive
  // the test. The capture time of 20 seconds is longer than the 15 seconds for which Answer
  // repeats its action.
  PopupInterception::Deps MakeDeps() {
    return PopupInterception::Deps{
        .config = config_,
        .own_pid = platform::CurrentProcessId(),
        .kill_process =
            [this](uint32_t pid) {
              {
                // Recorded before the process is ended: a test that has seen the exit through
                // WaitExit is then sure to find the pid in killed_.
                std::lock_guard lock(mutex_);
                killed_.insert(pid);
              }
              auto process =
                  platform::ProcessHandle::Open(pid, platform::ProcessHandle::Access::kAll);
              return process && process->Terminate(1);
            },
        .scope = DescendantsOf(platform::CurrentProcessId()),
        .interval = milliseconds(50),
        .capture_time = std::chrono::seconds(20),
    };
  }

  // The window program lies in the same folder as the test child program. It takes the class, then
  // the title, then further words; an empty title is still passed, so that the later words keep
  // their places.
  std::unique_ptr<SpawnedProcess> StartWindow(const std::string& class_name,
                                              const std::string& title,
                                              std::vector<std::string> more = {}) {
    std::filesystem::path program =
        std::filesystem::path(TestChildProgram()).parent_path() / kWindowExe;
    std::vector<std::string> args = {class_name, title};
    args.insert(args.end(), more.begin(), more.end());
    return SpawnedProcess::Start(program.string(), args);
  }

  // Takes a new listing on each call, so it serves both to wait for a window and to check that it
  // is gone. Pid and class must both match, because the children of a test run the same program.
  static std::optional<platform::TopWindow> Listed(uint32_t pid, const std::string& class_name) {
    for (const platform::TopWindow& w : platform::ListVisibleTopWindows()) {
      if (w.pid == pid && w.class_name == class_name) return w;
    }
    return std::nullopt;
  }

  // Locks because the callback may be adding a pid on the loop's thread at the same time.
  bool Killed(uint32_t pid) {
    std::lock_guard lock(mutex_);
    return killed_.count(pid) > 0;
  }

  // The order of these members matters: the log and the config take their paths from dir_, and the
  // config takes the log. Destruction runs in reverse, so the folder goes last.
  zuvo::testing::TempDir dir_;
  EventLog log_{dir_.Child("Report.json")};
  ConfigStore config_{log_, dir_.Child("Config.json")};
#if !defined(_WIN32)
  std::unique_ptr<zuvo::testing::XServer> server_;
#endif
  // Declared after server_, so both overrides are destroyed while the server still exists.
  std::unique_ptr<zuvo::testing::ScopedEnv> display_;
  std::unique_ptr<zuvo::testing::ScopedEnv> wayland_;
  std::mutex mutex_;
  std::set<uint32_t> killed_;  // under mutex_
};

TEST_F(PopupInterceptionTest, ListsAWindowWithItsFactsAndClosesIt) {
#if defined(_WIN32)
  const std::string title = "Special offer";
#else
  // A hex escape runs on for as long as hex digits follow. Here the space after \x93 and the r
  // after \xbc end it; a letter from a to f in either place would be taken into the escape.
  const std::string title = "Special offer \xe2\x9c\x93 f\xc3\xbcr you";  // UTF-8 survives
#endif
  auto child = StartWindow("ZuvoListed", title);
  ASSERT_TRUE(child);
  std::optional<platform::TopWindow> window;
  // The assignment inside the condition keeps the very listing that ended the wait, so window has
  // a value in the checks below.
  ASSERT_TRUE(WaitUntil([&] { return (window = Listed(child->pid(), "ZuvoListed")).has_value(); }));
  EXPECT_EQ(window->title, title);
  EXPECT_NE(window->id, 0u);

  EXPECT_TRUE(platform::CloseTopWindow(window->id));
  // It closed on request: the program ended by itself.
  EXPECT_TRUE(child->WaitExit(std::chrono::seconds(10)));
  EXPECT_FALSE(Listed(child->pid(), "ZuvoListed"));
}

TEST_F(PopupInterceptionTest, MatchingWindowIsClosedAndItsProgramEndedOthersStay) {
  auto blocked = StartWindow("ZuvoAd", "Buy now", {"stubborn"});
  auto other = StartWindow("ZuvoWork", "Document");
  // Same program and title rule, but neither class nor title of this one.
  auto untitled = StartWindow("ZuvoAdHidden", "", {"stubborn", "map-when", dir_.Child("show")});
  ASSERT_TRUE(blocked && other && untitled);
  ASSERT_TRUE(WaitUntil(
      [&] { return Listed(blocked->pid(), "ZuvoAd") && Listed(other->pid(), "ZuvoWork"); }));
  // The first rule names the program all three children run, so only class and title tell them
  // apart: "ZuvoWork" with "Document" fits neither. The second rule fits that window in class and
  // title, but its empty program name keeps it from blocking.
  config_.Put("block_list",
              Json::array({Rule(kWindowExe, "ZuvoAd", ""), Rule("", "ZuvoWork", "Document")}));

  PopupInterception popups(MakeDeps());
  // The hidden one matches the rule's empty title once it shows, not before.
  EXPECT_EQ(popups.InterceptOnce(), 1);
  EXPECT_TRUE(blocked->WaitExit(std::chrono::seconds(10)));
  EXPECT_TRUE(Killed(blocked->pid()));
  EXPECT_FALSE(Killed(other->pid()));
  EXPECT_FALSE(Killed(untitled->pid()));
  EXPECT_FALSE(other->Exited());
  EXPECT_FALSE(untitled->Exited());

  // Now the window shows with the title "", which equals the rule's empty title although its class
  // differs from "ZuvoAd". The pass counts 1, as the first program is already gone.
  dir_.WriteFile("show", "1");
  ASSERT_TRUE(WaitUntil([&] { return Listed(untitled->pid(), "ZuvoAdHidden").has_value(); }));
  EXPECT_EQ(popups.InterceptOnce(), 1);
  EXPECT_TRUE(untitled->WaitExit(std::chrono::seconds(10)));
  EXPECT_FALSE(other->Exited());
  EXPECT_TRUE(Listed(other->pid(), "ZuvoWork"));
}

TEST_F(PopupInterceptionTest, TheLoopActsOnRulesAddedWhileItRunsAndNothingWithoutThem) {
  auto child = StartWindow("ZuvoLater", "Later");
  ASSERT_TRUE(child);
  ASSERT_TRUE(WaitUntil([&] { return Listed(child->pid(), "ZuvoLater").has_value(); }));
  PopupInterception popups(MakeDeps());
  EXPECT_EQ(popups.InterceptOnce(), 0);  // no rules

  StopSignal stop;
  std::thread loop([&] { popups.popup_intercept_thread(stop); });
  // Put only after the loop was started, so the loop has to read the rules again as it runs. The
  // class "Nope" does not fit; the title "Later" alone makes the match.
  config_.Put("block_list", Json::array({Rule(kWindowExe, "Nope", "Later")}));
  // These checks do not leave the test on failure: returning before the join would destroy a
  // joinable thread, which ends the whole test program.
  EXPECT_TRUE(child->WaitExit(std::chrono::seconds(10)));
  EXPECT_TRUE(Killed(child->pid()));
  stop.Request();
  loop.join();
}

#if !defined(_WIN32)
// Pointing is driven by xdotool on the test's own X server.
class PopupCaptureTest : public PopupInterceptionTest {
 protected:
  void SetUp() override {
    // Checked before the base set-up, so that no X server is started for a test that is then
    // skipped.
    if (!std::filesystem::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
    PopupInterceptionTest::SetUp();
  }

  // Waits for the tool to finish, so that a pointer move is done before the next step. A failed
  // start is not reported here; it shows as a capture without the expected answer.
  static void Xdotool(const std::vector<std::string>& args) {
    auto run = SpawnedProcess::Start("/usr/bin/xdotool", args);
    if (run) run->WaitExit(std::chrono::seconds(5));
  }

  // Repeats `action` until the capture answers.
  static Json Answer(std::future<Json>& capture, const std::vector<std::string>& action) {
    // The capture starts on another thread and may not be listening yet, so a single click or key
    // could be lost. Each round acts first and then gives the capture 200 ms to answer.
    bool answered = WaitUntil(
        [&] {
          Xdotool(action);
          return capture.wait_for(milliseconds(200)) == std::future_status::ready;
        },
        std::chrono::seconds(15));
    // The result can be taken from the future only once, and only a ready one is read here. The
    // text "no answer" equals none of the expected objects, so a timeout shows up in the
    // comparison.
    return answered ? capture.get() : Json("no answer");
  }
};

TEST_F(PopupCaptureTest, ClickingAWindowGivesItsRule) {
  auto target = StartWindow("ZuvoPick", "Pick me", {"at", "100", "100"});
  auto beside = StartWindow("ZuvoBeside", "Not me", {"at", "400", "100"});
  ASSERT_TRUE(target && beside);
  ASSERT_TRUE(WaitUntil(
      [&] { return Listed(target->pid(), "ZuvoPick") && Listed(beside->pid(), "ZuvoBeside"); }));
  PopupInterception popups(MakeDeps());
  // The point lies 100 to the right of and 70 below the position asked for the first window, and
  // 200 to the left of the second one, so the click should pick the first.
  Xdotool({"mousemove", "200", "170"});
  // Declared after popups on purpose: the future's destructor waits for the capture to return, so
  // popups is still alive for as long as the capture uses it.
  std::future<Json> capture =
      std::async(std::launch::async, [&] { return popups.capture_popup_window(); });
  EXPECT_EQ(Answer(capture, {"click", "1"}),
            (Json{{"rule", Rule(kWindowExe, "ZuvoPick", "Pick me")}, {"reason", ""}}));
  // Picking stores nothing and ends nothing.
  EXPECT_EQ(config_.List("block_list"), Json::array());
  EXPECT_FALSE(target->Exited());
}

TEST_F(PopupCaptureTest, ClickingTheProgramsOwnWindowGivesNothing) {
  auto own = StartWindow("ZuvoOwn", "ZUVO Security", {"at", "100", "100"});
  ASSERT_TRUE(own);
  ASSERT_TRUE(WaitUntil([&] { return Listed(own->pid(), "ZuvoOwn").has_value(); }));
  PopupInterception::Deps deps = MakeDeps();
  deps.own_pid = own->pid();  // it stands for the program's own window
  PopupInterception popups(std::move(deps));
  Xdotool({"mousemove", "200", "170"});
  std::future<Json> capture =
      std::async(std::launch::async, [&] { return popups.capture_popup_window(); });
  EXPECT_EQ(Answer(capture, {"click", "1"}),
            (Json{{"rule", nullptr}, {"reason", "popups.capture.own"}}));
}

TEST_F(PopupCaptureTest, EscapeGivesNothing) {
  auto target = StartWindow("ZuvoPick", "Pick me", {"at", "100", "100"});
  ASSERT_TRUE(target);
  ASSERT_TRUE(WaitUntil([&] { return Listed(target->pid(), "ZuvoPick").has_value(); }));
  // The program steps aside for the whole wait and comes back after it.
  std::vector<bool> aside;
  PopupInterception::Deps deps = MakeDeps();
  // The capture runs on another thread, so the calls are recorded under the fixture's mutex, which
  // the test also takes to read them.
  deps.step_aside = [&](bool on) {
    std::lock_guard lock(mutex_);
    aside.push_back(on);
  };
  PopupInterception popups(std::move(deps));
  Xdotool({"mousemove", "200", "170"});
  std::future<Json> capture =
      std::async(std::launch::async, [&] { return popups.capture_popup_window(); });
  // The first step_aside call shows that the capture has begun, so Escape is sent only after that.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex_);
    return !aside.empty();
  }));
  EXPECT_EQ(Answer(capture, {"key", "Escape"}),
            (Json{{"rule", nullptr}, {"reason", "popups.capture.nothing"}}));
  std::lock_guard lock(mutex_);
  // Exactly two calls are expected, and the second must come before the capture returns its
  // answer: this check follows at once, and a later call would leave only {true}.
  EXPECT_EQ(aside, (std::vector<bool>{true, false}));
}

TEST(PopupSupportTest, AWaylandSessionSaysWhy) {
  // Both variables are set before anything asks for support. With DISPLAY empty there is no X
  // server to list windows from, so this test needs neither the fixture nor Xvfb.
  zuvo::testing::ScopedEnv display("DISPLAY", "");
  zuvo::testing::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  zuvo::testing::TempDir dir;
  EventLog log(dir.Child("Report.json"));
  ConfigStore config(log, dir.Child("Config.json"));
  Json support = PopupInterception(PopupInterception::Deps{.config = config}).get_popup_support();
  EXPECT_EQ(support["available"], false);
  // Only the word is looked for, so the rest of the message may be reworded.
  EXPECT_NE(support["reason"].get<std::string>().find("Wayland"), std::string::npos);
  // Without support the platform calls must answer with an empty list and no pick, rather than
  // fail.
  EXPECT_TRUE(platform::ListVisibleTopWindows().empty());
  EXPECT_FALSE(platform::PickWindowByPointer(milliseconds(100)));
}
#endif

}  // namespace
}  // namespace zuvo::protect
