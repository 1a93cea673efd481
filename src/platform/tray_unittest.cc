/*
 * Checks the decoding of icon files and the life of a tray icon from creation to removal. The
 * decoding tests write bytes into a temporary folder and compare what is read back. The tray tests
 * depend on the platform: on Windows a fake notification area counts the shell's calls, elsewhere
 * a fake desktop plays the panel and the session bus. Handlers there run on another thread, so
 * results pass through a mutex or an atomic and are polled for.
 */
#include "platform/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#if defined(_WIN32)
#include "tests/support/fake_notification_area.h"
#else
#include "tests/support/fake_desktop_linux.h"
#endif

namespace zuvo::platform {
namespace {

using ::zuvo::testing::TempDir;

// The ids stay the same whatever the labels say, so a click can be checked by id in any language.
// The flag marks the default entry.
std::vector<TrayMenuItem> Menu(const std::string& open, const std::string& exit) {
  return {{"open", open, true}, {"exit", exit, false}};
}

template <typename F>
bool WaitUntil(F done) {
  // At most 1000 sleeps of 10 ms, so a condition that stays false gives up after ten seconds or a
  // little more. One that already holds costs no sleep.
  for (int i = 0; i < 1000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asked once more, so that a change during the last sleep still counts. The condition is
  // therefore evaluated again after it has held and must not consume what it looks at.
  return done();
}

// A .ico of one 2x2 32-bit bitmap: bottom-up rows of B, G, R, A, then a mask.
std::string TinyIcon() {
  // Low byte first whatever the machine's own byte order: 40 becomes 28 00 00 00 in hex.
  auto le32 = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // The height field says 4 for a picture of 2 rows, because an icon's bitmap counts the colour
  // rows and the mask rows together.
  std::string bitmap = le32(40) + le32(2) + le32(4) + le16(1) + le16(32) + le32(0) + le32(0) +
                       le32(0) + le32(0) + le32(0) + le32(0);
  // Bottom row: blue, green. Top row: red (half transparent), white.
  bitmap += std::string("\xff\x00\x00\xff", 4) + std::string("\x00\xff\x00\xff", 4);
  // The explicit length is needed: this literal begins with a zero byte, where a conversion from a
  // plain C string would stop.
  bitmap += std::string("\x00\x00\xff\x80", 4) + std::string("\xff\xff\xff\xff", 4);
  bitmap += std::string(8, '\0');  // mask rows, 4 bytes each
  std::string ico = le16(0) + le16(1) + le16(1);
  // The bitmap is 40 + 16 + 8 = 64 bytes long and starts at offset 22, after the 6-byte header and
  // this single 16-byte entry.
  ico += std::string{2, 2, 0, 0} + le16(1) + le16(32) + le32(uint32_t(bitmap.size())) + le32(22);
  return ico + bitmap;
}

TEST(IconImagesTest, ThirtyTwoBitBitmapsBecomeTopDownArgb) {
  TempDir dir;
  std::vector<IconImage> images = ReadIconImages(dir.WriteFile("icon.ico", TinyIcon()));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].width, 2);
  EXPECT_EQ(images[0].height, 2);
  // Rows are swapped and each pixel's bytes reversed: the half transparent red, stored as 00 00 ff
  // 80 in the file's last row, comes first as 80 ff 00 00.
  std::vector<uint8_t> expected = {0x80, 0xff, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff,
                                   0xff, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff, 0x00};
  EXPECT_EQ(images[0].argb, expected);
}

TEST(IconImagesTest, NoPictureFromWhatIsNoUsableIcon) {
  TempDir dir;
  std::string truncated = TinyIcon();
  // Takes away the 8 mask bytes and the last pixel, so the entry still promises 64 bytes while
  // only 52 follow.
  truncated.resize(truncated.size() - 12);
  // In turn: no header at all, a one-image header with a zeroed entry, pixel data that ends early,
  // and a header of type 2 (cursor) where an icon has 1.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"png.ico", std::string("\0\0\1\0\1\0", 6) + std::string(16, '\0') + "\x89PNG"},
      {"truncated.ico", truncated},
      {"cursor.ico", std::string("\0\0\2\0\0\0", 6)},
  };
  for (const auto& [name, content] : cases) {
    EXPECT_TRUE(ReadIconImages(dir.WriteFile(name, content)).empty()) << name;
  }
  EXPECT_TRUE(ReadIconImages(dir.Child("missing.ico")).empty());
  EXPECT_TRUE(ReadIconImages("").empty());
}

#if defined(_WIN32)

TEST(TrayIconTest, IconIsAddedBalloonShownAndIconRemoved) {
  ::zuvo::testing::FakeNotificationArea area;
  ASSERT_TRUE(area.ok());
  // The counters belong to the whole process and other tests may have raised them, so only
  // differences are compared.
  TrayCounts before = TrayCountsForTesting();
  std::string why;
  auto icon =
      TrayIcon::Create({"ZUVO", "ZUVO Security", "", nullptr, nullptr}, Menu("Open", "Exit"), &why);
  ASSERT_NE(icon, nullptr) << why;
  EXPECT_EQ(TrayCountsForTesting().icons_added, before.icons_added + 1);
  std::string error;
  EXPECT_TRUE(icon->Notify("File Protection", "Threat terminated: C:\\a.exe", &error)) << error;
  EXPECT_EQ(TrayCountsForTesting().notifications, before.notifications + 1);
  icon->SetMenu(Menu("Ouvrir", "Quitter"));
  icon.reset();
  EXPECT_EQ(TrayCountsForTesting().icons_removed, before.icons_removed + 1);
  EXPECT_EQ(area.Adds(), 1);
  // The balloon is the one modification: SetMenu changes stored items without a call to the shell.
  EXPECT_EQ(area.Modifies(), 1);
  EXPECT_EQ(area.Deletes(), 1);
}

#else

using ::zuvo::testing::FakeDesktop;
using ::zuvo::testing::ScopedEnv;

// Keeps what the handlers report. They capture `this`, so a recorder has to outlive the icon that
// uses its options. An id and its thread are stored under one lock, so equal indexes belong to the
// same click.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> items;
  std::vector<std::thread::id> threads;
  int activations = 0;
  TrayOptions Options() {
    TrayOptions options{"ZUVO", "ZUVO Security", "", nullptr, nullptr};
    options.on_item = [this](const std::string& id) {
      std::lock_guard lock(mutex);
      items.push_back(id);
      threads.push_back(std::this_thread::get_id());
    };
    options.on_activate = [this] {
      std::lock_guard lock(mutex);
      ++activations;
    };
    return options;
  }
};

TEST(TrayIconTest, ItemRegistersServesItsMenuAndRunsClicksOnItsOwnThread) {
  FakeDesktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  Recorder recorder;
  std::string why;
  auto icon = TrayIcon::Create(recorder.Options(), Menu("Open ZUVO", "Exit Security"), &why);
  ASSERT_NE(icon, nullptr) << why;
  ASSERT_TRUE(desktop.WaitForItem());
  EXPECT_EQ(desktop.MenuLabels(), (std::vector<std::string>{"Open ZUVO", "Exit Security"}));

  ASSERT_TRUE(desktop.Click("Exit Security"));
  ASSERT_TRUE(desktop.Activate());
  // Both handlers run on another thread, so their effects may come after Click and Activate have
  // returned.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(recorder.mutex);
    return recorder.items.size() == 1 && recorder.activations == 1;
  }));
  {
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.items[0], "exit");
    EXPECT_NE(recorder.threads[0], std::this_thread::get_id());
  }

  // A rebuilt menu is what the panel reads next.
  icon->SetMenu(Menu("Ouvrir ZUVO", "Quitter la sécurité"));
  EXPECT_EQ(desktop.MenuLabels(), (std::vector<std::string>{"Ouvrir ZUVO", "Quitter la sécurité"}));

  std::string error;
  EXPECT_TRUE(icon->Notify("Protection des Fichiers", "Menace terminée : /tmp/x", &error)) << error;
  ASSERT_EQ(desktop.Notifications().size(), 1u);
  EXPECT_EQ(desktop.Notifications()[0].app, "ZUVO");
  EXPECT_EQ(desktop.Notifications()[0].title, "Protection des Fichiers");
  EXPECT_EQ(desktop.Notifications()[0].body, "Menace terminée : /tmp/x");

  int removed = TrayCountsForTesting().icons_removed;
  icon.reset();
  EXPECT_TRUE(desktop.WaitForItemGone());
  EXPECT_EQ(TrayCountsForTesting().icons_removed, removed + 1);
}

// The handler destroys the very icon that called it, so the destructor runs on the thread it would
// otherwise join.
TEST(TrayIconTest, DroppedFromItsOwnMenuHandlerItEndsWithoutWaitingForItself) {
  FakeDesktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  std::mutex mutex;
  std::unique_ptr<TrayIcon> icon;
  std::atomic<bool> handled{false};
  TrayOptions options{"ZUVO", "ZUVO Security", "", nullptr, nullptr};
  options.on_item = [&](const std::string&) {
    std::lock_guard lock(mutex);
    icon.reset();
    // Set after the reset, so seeing it true shows that the destructor returned.
    handled = true;
  };
  {
    // The handler takes the same mutex, so it can't reset the pointer while Create's result is
    // still being stored.
    std::lock_guard lock(mutex);
    icon = TrayIcon::Create(options, Menu("Open", "Exit"), nullptr);
    ASSERT_NE(icon, nullptr);
  }
  ASSERT_TRUE(desktop.WaitForItem());
  ASSERT_TRUE(desktop.Click("Exit"));
  EXPECT_TRUE(WaitUntil([&] { return handled.load(); }));
  EXPECT_TRUE(desktop.WaitForItemGone());
}

TEST(TrayIconTest, WithoutWatcherOrNotificationServiceItStaysQuiet) {
  FakeDesktop bus_only({false, false});
  ASSERT_TRUE(bus_only.ok()) << bus_only.error();
  auto icon = TrayIcon::Create({"ZUVO", "ZUVO Security", "", nullptr, nullptr},
                               Menu("Open", "Exit"), nullptr);
  ASSERT_NE(icon, nullptr);
  // No notification service: nothing shown, and no error to report.
  std::string error = "unchanged";
  EXPECT_FALSE(icon->Notify("t", "b", &error));
  // The starting text must be gone, which shows that Notify empties it and doesn't just leave it
  // alone.
  EXPECT_EQ(error, "");
  EXPECT_EQ(bus_only.Registrations(), 0u);
}

TEST(TrayIconTest, WithoutASessionBusThereIsNoIcon) {
  TempDir runtime;  // holds no "bus" socket
  // Both the address variable and the runtime folder are replaced, so a bus of the session running
  // the tests isn't found by either.
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "");
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path());
  std::string why;
  EXPECT_EQ(
      TrayIcon::Create({"ZUVO", "ZUVO Security", "", nullptr, nullptr}, Menu("Open", "Exit"), &why),
      nullptr);
  EXPECT_FALSE(why.empty());

  // An address nobody listens on is the same.
  ScopedEnv dead("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.Child("nobody"));
  EXPECT_EQ(
      TrayIcon::Create({"ZUVO", "ZUVO Security", "", nullptr, nullptr}, Menu("Open", "Exit"), &why),
      nullptr);
}

#endif

}  // namespace
}  // namespace zuvo::platform
