// The native main window on an X server of the test's own (Xvfb on a free
// display number): it opens centred and frameless and loads the page with
// its token; the window's close never ends it; a later "-scan" start shows it
// again and the page scans the path. Screenshots land in the test's output
// folder.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "core/json.h"
#include "core/paths.h"
#include "platform/filesystem.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

// Last: Xlib's macros (Bool, None, Status...) would clash with the headers
// above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

std::string FindOnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

bool WaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// A display number nobody uses: no lock file and no socket. Tests running
// in parallel start from numbers of their own.
int FreeDisplayNumber() {
  int first = 100 + static_cast<int>(getpid() % 500);
  for (int n = first; n < first + 100; ++n) {
    if (!std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
        !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
      return n;
    }
  }
  return -1;
}

std::string WindowName(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return name;
}

// The top-level window titled `title`; there is no window manager, so
// top-level windows are the root's children.
Window FindWindow(Display* display, const std::string& title) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      if (WindowName(display, children[i]) == title) found = children[i];
    }
    if (children) XFree(children);
  }
  return found;
}

bool Shown(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// What a window manager sends when the user closes a window (its close
// button, Alt+F4).
void AskToClose(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Saves the screen as a PPM file and gives the number of distinct colours
// inside the given rectangle.
size_t Screenshot(Display* display, const std::string& file, int x, int y, int width, int height) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, kScreenWidth, kScreenHeight,
                            AllPlanes, ZPixmap);
  if (!image) return 0;
  std::set<unsigned long> colours;
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fprintf(out, "P6\n%d %d\n255\n", kScreenWidth, kScreenHeight);
    for (int row = 0; row < kScreenHeight; ++row) {
      for (int col = 0; col < kScreenWidth; ++col) {
        unsigned long pixel = XGetPixel(image, col, row);
        unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                static_cast<unsigned char>(pixel >> 8),
                                static_cast<unsigned char>(pixel)};
        std::fwrite(rgb, 1, 3, out);
        if (col >= x && col < x + width && row >= y && row < y + height) colours.insert(pixel);
      }
    }
    std::fclose(out);
  }
  XDestroyImage(image);
  return colours.size();
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string xvfb = FindOnPath("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    int number = FreeDisplayNumber();
    ASSERT_GE(number, 0);
    display_name_ = ":" + std::to_string(number);
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{
            xvfb, display_name_, "-screen", "0",
            std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24", "-nolisten",
            "tcp"},
        std::map<std::string, std::string>{});
    ASSERT_TRUE(WaitUntil(10s,
                          [&] {
                            display_ = XOpenDisplay(display_name_.c_str());
                            return display_ != nullptr;
                          }))
        << "Xvfb did not come up on " << display_name_;
    // Still running: the display is ours, not another server's.
    ASSERT_FALSE(xvfb_->Wait(std::chrono::milliseconds(0))) << display_name_ << " was taken";
    std::filesystem::create_directories(ZUVO_TEST_OUTPUT_DIR);
  }

  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    if (xvfb_) {
      // A killed server leaves its lock and socket behind; they were ours.
      xvfb_.reset();
      std::string number = display_name_.substr(1);
      std::filesystem::remove("/tmp/.X" + number + "-lock");
      std::filesystem::remove("/tmp/.X11-unix/X" + number);
    }
  }

  std::map<std::string, std::string> Env() const {
    return {{"DISPLAY", display_name_},
            {"WAYLAND_DISPLAY", ""},
            {"ALLUSERSPROFILE", data_.path()},
            {"XDG_RUNTIME_DIR", runtime_.path()},
            {"HOME", home_.path()},
            // The autostart and scan entries go below the test's home.
            {"XDG_CONFIG_HOME", JoinPath(home_.path(), ".config")},
            {"XDG_DATA_HOME", JoinPath(home_.path(), ".local/share")},
            {"NO_AT_BRIDGE", "1"},
            // Boot records and the preload list come from the test's folder.
            {"ZUVO_TEST_BOOT_DEVICES", JoinPath(home_.path(), "no-disk.img")},
            {"ZUVO_TEST_PRELOAD_FILE", JoinPath(home_.path(), "ld.so.preload")}};
  }
  std::vector<std::string> Zuvo(std::vector<std::string> args) const {
    args.insert(args.begin(), ZUVO_BINARY);
    return args;
  }

  // True once Report.json holds an entry with this action whose detail
  // contains `detail`.
  bool Logged(const std::string& action, const std::string& detail) const {
    auto text = platform::ReadFileText(JoinPath(JoinPath(data_.path(), "ZUVO"), "Report.json"));
    Json log = Json::parse(text.value_or("null"), nullptr, false);
    if (!log.is_array()) return false;
    for (const Json& entry : log) {
      if (entry.value("action", "") == action &&
          entry.value("detail", "").find(detail) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::string OutputFile(const std::string& name) const {
    return std::string(ZUVO_TEST_OUTPUT_DIR) + "/" + name;
  }

  std::string display_name_;
  std::unique_ptr<ChildProcess> xvfb_;
  Display* display_ = nullptr;
  testing::TempDir data_;
  testing::TempDir runtime_;
  testing::TempDir home_;
};

TEST_F(MainWindowTest, OpensThePageOutlivesItsCloseAndComesBackForAScan) {
  ChildProcess zuvo(Zuvo({}), Env());

  Window window = 0;
  ASSERT_TRUE(WaitUntil(30s, [&] {
    window = FindWindow(display_, "ZUVO Security");
    return window && Shown(display_, window);
  })) << "no window titled ZUVO Security was shown";

  // 980 by 670, centred on the screen.
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(display_, window, &attributes));
  EXPECT_EQ(attributes.width, 980);
  EXPECT_EQ(attributes.height, 670);
  EXPECT_EQ(attributes.x, (kScreenWidth - 980) / 2);
  EXPECT_EQ(attributes.y, (kScreenHeight - 670) / 2);
  // Frameless: the window asks the window manager for no decorations.
  Atom hints_atom = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display_, window, hints_atom, 0, 5, False, AnyPropertyType, &type,
                               &format, &count, &after, &data),
            Success);
  ASSERT_TRUE(data);
  ASSERT_GE(count, 3u);
  const long* hints = reinterpret_cast<const long*>(data);
  EXPECT_TRUE(hints[0] & 2) << "decorations are not set";
  EXPECT_EQ(hints[2], 0) << "decorations asked for";
  XFree(data);

  // Only a page holding the token can report itself ready, which loads the
  // engine: the window runs no page of its own making.
  ASSERT_TRUE(WaitUntil(60s, [&] { return Logged("System", "Engine Initialization Complete"); }))
      << "the page in the window never reported ready";
  // More than the background colour: the page painted (WebKit paints some
  // time after the load on a server without a GPU).
  EXPECT_TRUE(WaitUntil(30s, [&] {
    return Screenshot(display_, OutputFile("opened.ppm"), attributes.x, attributes.y, 980, 670) > 8;
  })) << "the page never painted";

  // With no tray to come back from (this display has none), the window's
  // close minimises it instead of hiding it, which without a window manager
  // leaves it as it is; it never ends the program or destroys the window.
  AskToClose(display_, window);
  EXPECT_FALSE(zuvo.Wait(2s)) << "the program ended on the window's close";
  ASSERT_EQ(FindWindow(display_, "ZUVO Security"), window) << "the window was destroyed";

  // A later start with -scan brings it back, and the page scans the path.
  testing::TempDir folder;
  folder.WriteFile("a.exe", "not a program");
  ChildProcess later(Zuvo({"-scan", folder.path()}), Env());
  EXPECT_EQ(later.Wait(10s), 0);
  ASSERT_TRUE(WaitUntil(10s, [&] { return Shown(display_, window); }))
      << "the window was not shown again";
  ASSERT_TRUE(WaitUntil(30s, [&] { return Logged("Scan Completed", "scanned 1 files"); }))
      << "the page did not scan the path it was handed";
  // The page switched to Scan in the same hook that started the scan; the
  // picture shows it once WebKit has painted again.
  std::this_thread::sleep_for(2s);
  Screenshot(display_, OutputFile("scan.ppm"), 0, 0, 0, 0);

  ChildProcess quit(Zuvo({"-quit"}), Env());
  EXPECT_EQ(quit.Wait(10s), 0);
  EXPECT_EQ(zuvo.Wait(15s), 0);
}

// -headless keeps the window away even where a display exists.
TEST_F(MainWindowTest, HeadlessStartPrintsTheAddressAndOpensNoWindow) {
  ChildProcess zuvo(Zuvo({"-headless"}), Env());
  auto address = zuvo.ReadLine(15s);
  ASSERT_TRUE(address) << "no address printed";
  EXPECT_EQ(address->rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_NE(address->find("#token="), std::string::npos);
  EXPECT_EQ(FindWindow(display_, "ZUVO Security"), 0u);
  ChildProcess quit(Zuvo({"-quit"}), Env());
  EXPECT_EQ(quit.Wait(10s), 0);
  EXPECT_EQ(zuvo.Wait(15s), 0);
}

// A path sent by a later start to an instance that no page is looking at
// is scanned all the same.
TEST_F(MainWindowTest, AScanSentToAnInstanceWithNoPageOpenStillRuns) {
  ChildProcess zuvo(Zuvo({"-headless"}), Env());
  ASSERT_TRUE(zuvo.ReadLine(15s)) << "no address printed";
  testing::TempDir folder;
  folder.WriteFile("a.exe", "not a program");
  ChildProcess later(Zuvo({"-scan", folder.path()}), Env());
  EXPECT_EQ(later.Wait(10s), 0);
  // The log reaches the disk at the latest when the program ends.
  std::this_thread::sleep_for(3s);
  ChildProcess quit(Zuvo({"-quit"}), Env());
  EXPECT_EQ(quit.Wait(10s), 0);
  EXPECT_EQ(zuvo.Wait(15s), 0);
  EXPECT_TRUE(Logged("Scan Completed", "scanned 1 files")) << "the path was never scanned";
}

}  // namespace
}  // namespace zuvo
