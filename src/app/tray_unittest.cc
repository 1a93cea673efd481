/*
 * Checks the tray from the outside, through a whole application object: the menu's words in each
 * language, the wording of block notices, and the icon with its notifications. The text tests need
 * no icon. The icon tests swap the real desktop for a fake one, of a different kind on Windows and
 * elsewhere, and it has to be up before show_tray, which tries only once to make an icon. Blocks
 * enter through the event log and language changes through the page's call, so the wiring between
 * log, configuration and tray is tested along with the tray itself.
 */
#include "app/tray.h"


#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/app_test.h"
#include "tests/support/built_catalogue.h"
#include "core/config_store.h"
#include "tools/memory_optimizer.h"
#if defined(_WIN32)
#include "tests/support/fake_notification_area.h"
#else
#include "tests/support/fake_desktop_linux.h"
#endif

namespace zuvo {
namespace {

using testing::AppTest;
using testing::ScopedEnv;

class TrayTest : public AppTest {
 protected:
  // The catalogues built beside this test program, as the program's own lie
  // beside it.
  TrayTest() {
    api_->config().SetCatalogue(testing::BuiltCatalogue());
  }
  Tray& tray() { return api_->tray(); }
};

// Polls up to 1000 times with 10 ms between, so a condition that never holds costs about ten
// seconds. The predicate runs once more for the result, which means it must be repeatable and free
// of side effects.
template <typename F>
bool WaitUntil(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// No show_tray here: the texts have to be available without an icon. The keys in the table are
// menu item names such as "open_ui", not catalogue keys such as "tray.open", which is why
// "show_ui" gives an empty text.
TEST_F(TrayTest, MenuTextsFollowTheLanguageWithTheFirstColumnAsFallback) {
  struct Case {
    const char* language;
    const char* key;
    const char* text;
  } cases[] = {
      {"japanese_switch", "exit_app", "ZUVO Security を終了"},
      {"french_switch", "check_update", "Rechercher des mises à jour"},
      {"slovenian_switch", "optimize_mem", "Optimizacija pomnilnika"},
      {"arabic_switch", "open_ui", "فتح ZUVO"},
      {"klingon_switch", "open_ui", "Open ZUVO"},  // a language without texts: English
      {"english_switch", "show_ui", ""},          // a text key outside the four
      {"english_switch", "", ""},
  };
  for (const Case& c : cases) {
    api_->config().Put("language", c.language);
    EXPECT_EQ(Call("get_tray_text", Json::array({c.key})), c.text) << c.language << " " << c.key;
  }
}

TEST_F(TrayTest, EveryLanguageHasEveryText) {
  for (const std::string& language : LanguageKeys()) {
    api_->config().Put("language", language);
    for (const auto& [item, key] : TrayMenuKeys()) {
      // The key coming back unchanged is taken as the sign that no text was found for it.
      EXPECT_NE(api_->config().LocalText(key), key) << key << " " << language;
    }
    for (const auto& [action, key] : BlockTitleKeys()) {
      EXPECT_NE(api_->config().LocalText(key), key) << action << " " << language;
    }
    // Searches the finished sentence for the file, so a translation that lost the place for it
    // fails here even though the text exists.
    EXPECT_NE(api_->config().LocalText("notice.program_stopped_for",
                                       Json{{"program", "/bin/p"}, {"file", "/x/y"}})
                  .find("/x/y"),
              std::string::npos)
        << language;
  }
}

// Each block's notice names what was stopped and why, never only the file.
TEST_F(TrayTest, ABlocksNoticeNamesTheProgramAndTheFile) {
  api_->config().Put("language", "english_switch");
  // The rows for "Process Block" show what decides the wording. A target that differs from the
  // source is the program, with the source as the cause; when both are /d/bad only "Stopped
  // /d/bad" is said. The two "detail" values speak of a refusal instead of a stop.
  struct Case {
    Json entry;
    const char* said;
  } cases[] = {
      {{{"action", "Process Block"}, {"source", "/d/eicar.com"}, {"target", "/usr/bin/bash"}},
       "Stopped /usr/bin/bash: /d/eicar.com was detected"},
      {{{"action", "Process Block"}, {"source", "/d/bad"}, {"target", "/d/bad"}}, "Stopped /d/bad"},
      {{{"action", "Process Block"}, {"source", "/d/bad"}, {"detail", "exec_refused"}},
       "Refused to run /d/bad"},
      {{{"action", "Process Block"},
        {"source", "/d/eicar.com"},
        {"target", "/usr/bin/cat"},
        {"detail", "open_refused"}},
       "Refused /usr/bin/cat access to /d/eicar.com"},
      {{{"action", "File Block"}, {"source", "/home/u/x.exe"}}, "Quarantined /home/u/x.exe"},
      {{{"action", "Network Block"}, {"source", "/usr/bin/curl"}, {"target", "203.0.113.7"}},
       "Stopped /usr/bin/curl: it connected to 203.0.113.7"},
      {{{"action", "System Block"}, {"source", "/etc/ld.so.preload"}},
       "Put right: /etc/ld.so.preload"},
  };
  for (const Case& c : cases) {
    auto [key, params] = BlockNotice(c.entry);
    EXPECT_EQ(api_->config().LocalText(key, params), c.said) << c.entry.dump();
  }
}

#if defined(_WIN32)

TEST_F(TrayTest, TheIconIsAddedShowsBlocksAndIsRemovedOnClose) {
  testing::FakeNotificationArea area;
  ASSERT_TRUE(area.ok());
  // The counts belong to the process and not to one tray, so the test compares with a reading
  // taken beforehand instead of with fixed numbers.
  platform::TrayCounts before = platform::TrayCountsForTesting();
  tray().show_tray();
  tray().show_tray();
  ASSERT_TRUE(tray().shown());
  EXPECT_EQ(platform::TrayCountsForTesting().icons_added, before.icons_added + 1);
  api_->log().Write("BLOCK", "File Block", {.source = "C:\\Users\\u\\evil.exe"});
  // This action has no notification title, so of the two blocks only the first may raise the
  // count. The count is read without waiting: the log has to call the tray before Write returns.
  api_->log().Write("BLOCK", "Unknown Block", {.source = "C:\\x.exe"});
  EXPECT_EQ(platform::TrayCountsForTesting().notifications, before.notifications + 1);
  api_->close();
  EXPECT_FALSE(tray().shown());
  EXPECT_EQ(platform::TrayCountsForTesting().icons_removed, before.icons_removed + 1);
}

#else

using testing::FakeDesktop;

TEST_F(TrayTest, MenuTurnsFrenchAndEveryBlockGivesOneNotification) {
  FakeDesktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  // Takes the place of the check the application has already set. The menu lists the update item
  // only once some check is set, and the four labels below depend on it.
  tray().SetUpdateCheck([] {});
  tray().show_tray();
  tray().show_tray();  // no second icon
  ASSERT_TRUE(desktop.WaitForItem());
  EXPECT_EQ(desktop.MenuLabels(), (std::vector<std::string>{"Open ZUVO", "Memory Boost",
                                                            "Check for updates",
                                                            "Exit ZUVO Security"}));

  // The page's call stores the language, and the configuration's language hook then rebuilds the
  // menu. The registration count further down stays at 1 because the icon is kept and only its
  // menu changes.
  Call("update_config", Json::array({"language", "french_switch"}));
  EXPECT_EQ(desktop.MenuLabels(),
            (std::vector<std::string>{"Ouvrir ZUVO", "Optimiser la mémoire",
                                      "Rechercher des mises à jour", "Quitter ZUVO Security"}));
  EXPECT_EQ(desktop.Registrations(), 1u);

  api_->log().Write("BLOCK", "File Block", {.source = "/home/u/evil.exe"});
  ASSERT_EQ(desktop.Notifications().size(), 1u);
  EXPECT_EQ(desktop.Notifications()[0].app, "ZUVO");
  EXPECT_EQ(desktop.Notifications()[0].title, "Fichier mis en quarantaine");
  EXPECT_EQ(desktop.Notifications()[0].body, "Mis en quarantaine : /home/u/evil.exe");

  // Without a source the notice names nobody; what is not a block of a
  // protection shows nothing.
  api_->log().Write("BLOCK", "Process DLL Block", {});
  // Each of these two lines misses one condition: "Popup Block" is a BLOCK entry whose action has
  // no title, and "File Block" has a title but is only an INFO entry.
  api_->log().Write("BLOCK", "Popup Block", {.source = "/x"});
  api_->log().Write("INFO", "File Block", {.source = "/x"});
  ASSERT_EQ(desktop.Notifications().size(), 2u);
  EXPECT_EQ(desktop.Notifications()[1].title, "Programme arrêté pour un module chargé");
  // The French sentence puts the program first, so an empty name leaves the blank before the verb
  // standing.
  EXPECT_EQ(desktop.Notifications()[1].body, " arrêté");
}

TEST_F(TrayTest, MenuItemsReachTheirComponentsAndExitCloses) {
  FakeDesktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  tray().show_tray();
  ASSERT_TRUE(desktop.WaitForItem());
  // The application wires every item to its component.
  EXPECT_EQ(desktop.MenuLabels(), (std::vector<std::string>{"Open ZUVO", "Memory Boost",
                                                            "Check for updates",
                                                            "Exit ZUVO Security"}));
  // Atomic because the menu action raises it on the icon's own thread while this thread polls it.
  std::atomic<int> checks{0};
  tray().SetUpdateCheck([&] { ++checks; });
  ASSERT_TRUE(desktop.Click("Check for updates"));
  EXPECT_TRUE(WaitUntil([&] { return checks == 1; }));

  // The boost's result is a notification, and the page's panel hears it
  // too (it waits for it). The optimizer keeps to this test's own children
  // (none).
  ASSERT_TRUE(desktop.Click("Memory Boost"));
  // The boost returns at once and finishes later, so its result is waited for and not read
  // directly.
  ASSERT_TRUE(desktop.WaitForNotifications(1));
  EXPECT_EQ(desktop.Notifications()[0].title, "Memory Boost");
  EXPECT_EQ(desktop.Notifications()[0].body, "Freed memory for 0 background processes");
  EXPECT_TRUE(WaitForEntries("Memory Boost", 1));
  ASSERT_TRUE(host_.WaitFor("memoryOptimized"));
  // The page gets the catalogue key and its parameters, not the finished sentence. Index [0][1] is
  // the second argument of the first call; the first argument is the title.
  EXPECT_EQ(host_.Args("memoryOptimized")[0][1],
            Json::parse(R"({"key": "notice.memory_freed", "params": {"count": 0}})"));

  // This click runs the whole close on the icon's own thread, so the tray is stopped from inside
  // one of its own actions. The closed flag is set only after that stop, so shown() needs no wait
  // of its own.
  ASSERT_TRUE(desktop.Click("Exit ZUVO Security"));
  EXPECT_TRUE(WaitUntil([&] { return api_->closed(); }));
  EXPECT_TRUE(desktop.WaitForItemGone());
  EXPECT_FALSE(tray().shown());
}

TEST_F(TrayTest, WithoutASessionBusThereIsNoTrayAndOneWarning) {
  // Names a socket in the test's own folder that nobody created, so connecting to the bus fails.
  ScopedEnv dead("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.Child("no-bus"));
  tray().show_tray();
  tray().show_tray();
  EXPECT_FALSE(tray().shown());
  EXPECT_EQ(Entries("show_tray"), 1);
  EXPECT_FALSE(Call("show_notification", Json::array({"t", "m"})).get<bool>());
  // A block without an icon is dropped quietly. A "show_notification" entry is kept for failures
  // the desktop itself reports, so none may appear here.
  api_->log().Write("BLOCK", "File Block", {.source = "/x"});
  EXPECT_EQ(Entries("show_notification"), 0);
  // With no tray the page tells the boost's result.
  Call("optimize_memory", Json::array());
  EXPECT_TRUE(host_.WaitFor("memoryOptimized"));
}

#endif

}  // namespace
}  // namespace zuvo
