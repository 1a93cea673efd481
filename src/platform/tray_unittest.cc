/*
 * Runs the icon reader and the tray icon against fake desktops: a fake notification area on
 * Windows, elsewhere a fake session-bus desktop and a private X server whose tray the test plays
 * itself. Each tray test prepares the desktop and environment, calls TrayIcon::Create, then acts
 * as the user and checks what arrived. Click handlers run on the icon's own thread, so results are
 * awaited with WaitUntil and read under a mutex. Fakes and recorders are declared before the icon,
 * so they outlive it.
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
#include <X11/Xlib.h>

#include <filesystem>

#include "platform/filesystem.h"
#include "tests/support/fake_desktop_linux.h"
#include "tests/support/spawned_process.h"
#include "tests/support/x_server_linux.h"
#endif

namespace zuvo::platform {
namespace {

using ::zuvo::testing::TempDir;

// The ids stay "open" and "exit" whatever the labels, so a test can relabel the menu and still
// look for the same id in its handler.
std::vector<TrayMenuItem> Menu(const std::string& open, const std::string& exit) {
  return {{"open", open, true}, {"exit", exit, false}};
}

// Polls every 10 ms for about ten seconds, and the last call of done decides the result. Even when
// the first look succeeds, done runs once more for the return value, so a condition that uses
// something up must keep its finding outside itself, as AcceptDock does with asked.
template <typename F>
bool WaitUntil(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A .ico of one 2x2 32-bit bitmap: bottom-up rows of B, G, R, A, then a mask.
std::string TinyIcon() {
  // Both helpers write the lowest byte first, as the format stores its numbers: le32(40) gives the
  // bytes 40, 0, 0, 0.
  auto le32 = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // The 40-byte header gives the height as 4 for a 2-row picture, because an icon's bitmap height
  // counts the colour rows and the mask rows together.
  std::string bitmap = le32(40) + le32(2) + le32(4) + le16(1) + le16(32) + le32(0) + le32(0) +
                       le32(0) + le32(0) + le32(0) + le32(0);
  // Bottom row: blue, green. Top row: red (half transparent), white.
  bitmap += std::string("\xff\x00\x00\xff", 4) + std::string("\x00\xff\x00\xff", 4);
  // The explicit length is needed because the pixels contain zero bytes; a string built from the
  // bare literal would end at the first of them.
  bitmap += std::string("\x00\x00\xff\x80", 4) + std::string("\xff\xff\xff\xff", 4);
  bitmap += std::string(8, '\0');  // mask rows, 4 bytes each
  std::string ico = le16(0) + le16(1) + le16(1);
  // The picture starts at byte 22, after the 6-byte file header and this 16-byte entry. Its size
  // is 64: 40 of header, 16 of pixels and 8 of mask.
  ico += std::string{2, 2, 0, 0} + le16(1) + le16(32) + le32(uint32_t(bitmap.size())) + le32(22);
  return ico + bitmap;
}

// Fixes the pixel layout that drawing code relies on: rows from the top, four bytes a pixel, alpha
// first.
TEST(IconImagesTest, ThirtyTwoBitBitmapsBecomeTopDownArgb) {
  TempDir dir;
  std::vector<IconImage> images = ReadIconImages(dir.WriteFile("icon.ico", TinyIcon()));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].width, 2);
  EXPECT_EQ(images[0].height, 2);
  // The file's second row comes out first. Its red pixel, stored as 00 00 ff 80 in B, G, R, A
  // order, becomes 80 ff 00 00, with the colour not multiplied by the alpha.
  std::vector<uint8_t> expected = {0x80, 0xff, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff,
                                   0xff, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff, 0x00};
  EXPECT_EQ(images[0].argb, expected);
}

// Bad input of each kind must give an empty list, so a caller needs only one check for "no
// picture".
TEST(IconImagesTest, NoPictureFromWhatIsNoUsableIcon) {
  TempDir dir;
  std::string truncated = TinyIcon();
  // Cuts the 8 mask bytes and the last pixel: 86 bytes become 74, while the entry still promises
  // 64 bytes from offset 22.
  truncated.resize(truncated.size() - 12);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"png.ico", std::string("\0\0\1\0\1\0", 6) + std::string(16, '\0') + "\x89PNG"},
      {"truncated.ico", truncated},
      {"cursor.ico", std::string("\0\0\2\0\0\0", 6)},
  };
  for (const auto& [name, content] : cases) {
    EXPECT_TRUE(ReadIconImages(dir.WriteFile(name, content)).empty()) << name;
  }
  // A path that can't be read ends the same way as bad content.
  EXPECT_TRUE(ReadIconImages(dir.Child("missing.ico")).empty());
  EXPECT_TRUE(ReadIconImages("").empty());
}

#if defined(_WIN32)

// Follows one icon through its whole life and counts the calls that reach the notification area.
TEST(TrayIconTest, IconIsAddedBalloonShownAndIconRemoved) {
  ::zuvo::testing::FakeNotificationArea area;
  ASSERT_TRUE(area.ok());
  // The counts are compared with this snapshot, not with fixed numbers, so icons made earlier in
  // the same process don't matter.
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
  // Read after both Notify and SetMenu, so the two together may change the shown icon only once;
  // new menu labels need no call of their own.
  EXPECT_EQ(area.Modifies(), 1);
  EXPECT_EQ(area.Deletes(), 1);
}

#else

using ::zuvo::testing::FakeDesktop;
using ::zuvo::testing::ScopedEnv;

// Collects what the handlers report. They capture this, so a Recorder must stay in place and
// outlive the icon that holds its options. The handlers write on the icon's thread while the test
// reads, hence the mutex around each access.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> items;
  // Grows in step with items: threads[i] is the thread that delivered items[i].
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

// Walks through the session-bus tray from registration to removal, with the fake desktop playing
// the panel.
TEST(TrayIconTest, ItemRegistersServesItsMenuAndRunsClicksOnItsOwnThread) {
  FakeDesktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  Recorder recorder;
  std::string why;
  auto icon = TrayIcon::Create(recorder.Options(), Menu("Open ZUVO", "Exit Security"), &why);
  ASSERT_NE(icon, nullptr) << why;
  ASSERT_TRUE(desktop.WaitForItem());
  EXPECT_TRUE(WaitUntil([&] { return icon->Shown(); }));
  EXPECT_EQ(desktop.MenuLabels(), (std::vector<std::string>{"Open ZUVO", "Exit Security"}));

  ASSERT_TRUE(desktop.Click("Exit Security"));
  ASSERT_TRUE(desktop.Activate());
  // The click and the activation are both awaited before anything is checked, so the test doesn't
  // depend on when the handlers run.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(recorder.mutex);
    return recorder.items.size() == 1 && recorder.activations == 1;
  }));
  {
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.items[0], "exit");
    // The handler must not have run on the test's thread; program code called from it has to do
    // its own locking.
    EXPECT_NE(recorder.threads[0], std::this_thread::get_id());
  }

  // A rebuilt menu is what the panel reads next.
  icon->SetMenu(Menu("Ouvrir ZUVO", "Quitter la sécurité"));
  // Read without waiting, so the new labels must be visible to the panel as soon as SetMenu
  // returns.
  EXPECT_EQ(desktop.MenuLabels(), (std::vector<std::string>{"Ouvrir ZUVO", "Quitter la sécurité"}));

  std::string error;
  EXPECT_TRUE(icon->Notify("Protection des Fichiers", "Menace terminée : /tmp/x", &error)) << error;
  // Stops the test unless there is exactly one notification, since the lines below index the
  // first.
  ASSERT_EQ(desktop.Notifications().size(), 1u);
  EXPECT_EQ(desktop.Notifications()[0].app, "ZUVO");
  EXPECT_EQ(desktop.Notifications()[0].title, "Protection des Fichiers");
  EXPECT_EQ(desktop.Notifications()[0].body, "Menace terminée : /tmp/x");

  int removed = TrayCountsForTesting().icons_removed;
  icon.reset();
  EXPECT_TRUE(desktop.WaitForItemGone());
  EXPECT_EQ(TrayCountsForTesting().icons_removed, removed + 1);
}

// Destroying the icon inside its own handler means its destructor runs on the icon's thread.
// Joining that thread there would be a thread waiting for itself, so this checks that the
// destructor returns and the item still disappears.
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
    // Set after reset has returned, through a capture of the running handler. The handler object
    // must therefore outlive the icon that was given it.
    handled = true;
  };
  {
    // The handler takes the same mutex, so it can't touch icon before the assignment is complete.
    // The block ends before the click; holding the lock longer would stall the handler.
    std::lock_guard lock(mutex);
    icon = TrayIcon::Create(options, Menu("Open", "Exit"), nullptr);
    ASSERT_NE(icon, nullptr);
  }
  ASSERT_TRUE(desktop.WaitForItem());
  ASSERT_TRUE(desktop.Click("Exit"));
  EXPECT_TRUE(WaitUntil([&] { return handled.load(); }));
  EXPECT_TRUE(desktop.WaitForItemGone());
}

// With a session bus but no tray on it, Create still returns an icon, which then reports itself as
// not shown. Without a bus or an X11 tray it returns null, as later tests check.
TEST(TrayIconTest, WithoutWatcherOrNotificationServiceItStaysQuiet) {
  ScopedEnv no_display("DISPLAY", "");  // and no X11 system tray either
  FakeDesktop bus_only({false, false});
  ASSERT_TRUE(bus_only.ok()) << bus_only.error();
  auto icon = TrayIcon::Create({"ZUVO", "ZUVO Security", "", nullptr, nullptr},
                               Menu("Open", "Exit"), nullptr);
  ASSERT_NE(icon, nullptr);
  // No notification service: nothing shown, and no error to report.
  std::string error = "unchanged";
  EXPECT_FALSE(icon->Notify("t", "b", &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(bus_only.Registrations(), 0u);
  // Neither tray: the icon is not shown, and the program must not hide its
  // window behind it.
  EXPECT_FALSE(icon->Shown());
}

// An X server of the test's own with a system tray of the older kind: a
// window that owns _NET_SYSTEM_TRAY_S0 and embeds whatever asks to dock.
class XEmbedTrayTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, but TearDown still runs,
  // which is why it tests display_ first.
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    server_ = std::make_unique< ::zuvo::testing::XServer>(dir_.path(), "640x480x24");
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    // The code under test finds the server through this variable; the test's own connection below
    // is given the name directly.
    display_env_ = std::make_unique<ScopedEnv>("DISPLAY", server_->display());
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
  }
  // Runs before the members are destroyed, so the connection closes while the server is still up.
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  // Takes the selection, as a tray host does.
  void BecomeTray() {
    // This connection creates the window, so dock requests sent to it arrive in this connection's
    // event queue.
    tray_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 30, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False), tray_,
                       CurrentTime);
    // Waits until the server has handled the ownership change. The icon looks for the owner over
    // another connection and could otherwise ask too early.
    XSync(display_, False);
  }

  // The window that asked to dock (SYSTEM_TRAY_REQUEST_DOCK), embedded and
  // shown; None when nothing asked.
  Window AcceptDock() {
    Atom opcode = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
    Window asked = None;
    WaitUntil([&] {
      // Empties the queue on each look, since other events may lie ahead of the request. asked
      // lives outside the lambda, so a request already taken off the queue isn't lost on the next
      // call.
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == opcode &&
            event.xclient.data.l[1] == 0) {
          asked = static_cast<Window>(event.xclient.data.l[2]);
        }
      }
      return asked != None;
    });
    if (asked == None) return None;
    // Moved into the tray before it is mapped, so it first appears embedded and not as a window of
    // its own on the root.
    XReparentWindow(display_, asked, tray_, 0, 0);
    XMapWindow(display_, tray_);
    XMapWindow(display_, asked);
    XSync(display_, False);
    return asked;
  }

  // Sends a made-up click straight to the window; x and y are relative to that window. The root
  // position is fixed at 10, 40, which is where a right click on the icon opens the menu.
  void Press(Window window, unsigned button, int x, int y) {
    XEvent press{};
    press.xbutton.type = ButtonPress;
    press.xbutton.window = window;
    press.xbutton.button = button;
    press.xbutton.x = x;
    press.xbutton.y = y;
    press.xbutton.x_root = 10;
    press.xbutton.y_root = 40;
    press.xbutton.same_screen = True;
    XSendEvent(display_, window, False, ButtonPressMask, &press);
    XSync(display_, False);
  }

  // The menu's own window: an override-redirect child of the root.
  Window OpenMenu() {
    Window found = None;
    WaitUntil([&] {
      Window root_back, parent;
      Window* children = nullptr;
      unsigned count = 0;
      XQueryTree(display_, DefaultRootWindow(display_), &root_back, &parent, &children, &count);
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // The tray window is also a child of the root but isn't override-redirect, so it can't be
        // mistaken for the menu. Requiring it to be viewable skips a menu that was created but not
        // yet mapped.
        if (XGetWindowAttributes(display_, children[i], &attributes) &&
            attributes.override_redirect && attributes.map_state == IsViewable) {
          found = children[i];
        }
      }
      // Xlib allocates the list anew on each query, so it is freed on each look.
      if (children) XFree(children);
      return found != None;
    });
    return found;
  }

  TempDir dir_;
  // Members are destroyed in reverse order: the server goes before the directory it was given.
  std::unique_ptr< ::zuvo::testing::XServer> server_;
  std::unique_ptr<ScopedEnv> display_env_;
  Display* display_ = nullptr;
  Window tray_ = None;
};

// Plays both the tray and the user: embeds the icon, checks its property, then sends a left click,
// a right click and a click in the menu.
TEST_F(XEmbedTrayTest, WithOnlyAnX11TrayTheIconDocksAndAnswersClicksAndItsMenu) {
  BecomeTray();
  // No StatusNotifier host and no session bus at all: only the X11 tray.
  TempDir runtime;
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "");
  // Points at a fresh directory, so no session bus socket can be found there either.
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path());
  Recorder recorder;
  std::string why;
  auto icon = TrayIcon::Create(recorder.Options(), Menu("Open ZUVO", "Exit Security"), &why);
  ASSERT_NE(icon, nullptr) << why;
  Window docked = AcceptDock();
  ASSERT_NE(docked, None) << "no dock request reached the tray";
  EXPECT_TRUE(icon->Shown());
  // It says what it is, in the protocol's terms.
  Atom info = XInternAtom(display_, "_XEMBED_INFO", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display_, docked, info, 0, 2, False, info, &type, &format, &count,
                               &after, &data),
            Success);
  // The next line reads the second value, so there must be two. Xlib returns 32-bit properties as
  // an array of long, whatever the size of long.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(reinterpret_cast<long*>(data)[1] & 1, 1);  // XEMBED_MAPPED
  XFree(data);

  Press(docked, Button1, 5, 5);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(recorder.mutex);
    return recorder.activations == 1;
  }));
  // A rebuilt menu is what opens next; its second row is the second item.
  icon->SetMenu(Menu("Ouvrir", "Quitter"));
  Press(docked, Button3, 5, 5);
  Window menu = OpenMenu();
  ASSERT_NE(menu, None) << "no menu opened";
  // Rows are 24 pixels high, so y = 34 falls 10 pixels into the second row: 34 / 24 = 1, the
  // "exit" item.
  Press(menu, Button1, 20, 24 + 10);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(recorder.mutex);
    return recorder.items.size() == 1;
  }));
  {
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.items[0], "exit");
    EXPECT_NE(recorder.threads[0], std::this_thread::get_id());
  }
  std::string error = "unchanged";
  // Notifications go over the session bus, not the X11 tray, so without a bus there is nothing to
  // show and still no error.
  EXPECT_FALSE(icon->Notify("t", "b", &error));
  EXPECT_EQ(error, "");
  icon.reset();
}

// A bus alone must not stop the search for a tray: with no watcher on it, the icon docks in the
// X11 tray instead.
TEST_F(XEmbedTrayTest, ASessionBusWithoutStatusNotifierHostDocksInTheX11TrayToo) {
  BecomeTray();
  FakeDesktop bus_only({false, false});
  ASSERT_TRUE(bus_only.ok()) << bus_only.error();
  auto icon = TrayIcon::Create({"ZUVO", "ZUVO Security", "", nullptr, nullptr},
                               Menu("Open", "Exit"), nullptr);
  ASSERT_NE(icon, nullptr);
  EXPECT_NE(AcceptDock(), None);
  EXPECT_EQ(bus_only.Registrations(), 0u);
}

// The X server runs but BecomeTray isn't called, so nobody owns the tray selection and the reason
// must name the missing tray.
TEST_F(XEmbedTrayTest, WithNeitherTrayThereIsNoIconAndTheReasonSaysSo) {
  TempDir runtime;
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "");
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path());
  std::string why;
  EXPECT_EQ(
      TrayIcon::Create({"ZUVO", "ZUVO Security", "", nullptr, nullptr}, Menu("Open", "Exit"), &why),
      nullptr);
  EXPECT_NE(why.find("no X11 system tray"), std::string::npos) << why;
}

TEST(TrayIconTest, WithoutASessionBusThereIsNoIcon) {
  TempDir runtime;  // holds no "bus" socket
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "");
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path());
  std::string why;
  EXPECT_EQ(
      TrayIcon::Create({"ZUVO", "ZUVO Security", "", nullptr, nullptr}, Menu("Open", "Exit"), &why),
      nullptr);
  // Only asks that some reason is given; its wording is left open here.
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
