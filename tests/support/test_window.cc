// A tiny windowed program for the window tests: shows one top-level window
// with the class and title given and runs until the window is closed or 60
// seconds pass.
//
//   zuvo_test_window CLASS TITLE [stubborn] [at X Y] [map-when FILE]
//
// "stubborn" ignores every request to close; "at" places the window (200 by
// 150) at X, Y; "map-when" keeps it hidden until FILE exists. On X11 it sets
// WM_CLASS (instance "zuvo_test_window"), _NET_WM_NAME, WM_NAME and
// _NET_WM_PID as an application would.
#if defined(_WIN32)
#include <windows.h>
#else
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

struct Options {
  std::string class_name;
  std::string title;
  bool stubborn = false;
  int x = 50;
  int y = 50;
  std::string map_when;
};

// Counted on the steady clock from the start of the event loop, so a window that is still hidden
// uses it up too.
constexpr auto kLifetime = std::chrono::seconds(60);

// An empty name or a failed lookup counts as absent, so the caller simply asks again on its next
// round.
bool Exists(const std::string& file) {
  std::error_code ec;
  return !file.empty() && std::filesystem::exists(file, ec);
}

#if defined(_WIN32)
// The window procedure receives no Options, so Run copies the flag here before it creates the
// window.
bool stubborn = false;

// Converts in two passes: the first call only measures the length in UTF-16 units, the second
// fills the buffer.
std::wstring Wide(const std::string& text) {
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// A normal close goes from WM_CLOSE through DestroyWindow to WM_DESTROY, whose quit message ends
// the loop in Run. When stubborn, WM_CLOSE is swallowed, since DefWindowProcW would destroy the
// window.
LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
    case WM_QUIT:
      if (stubborn) return 0;
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      if (stubborn) return 0;
      PostQuitMessage(0);
      return 0;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits itself, so they are masked off: 0xF063 becomes 0xF060,
      // which is SC_CLOSE.
      if (stubborn && (wparam & 0xFFF0) == SC_CLOSE) return 0;
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int Run(const Options& options) {
  stubborn = options.stubborn;
  std::wstring class_name = Wide(options.class_name);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = Procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name.c_str();
  if (!RegisterClassW(&window_class)) return 2;
  HWND hwnd = CreateWindowExW(0, class_name.c_str(), Wide(options.title).c_str(),
                              WS_OVERLAPPEDWINDOW, options.x, options.y, 200, 150, nullptr, nullptr,
                              window_class.hInstance, nullptr);
  if (!hwnd) return 2;
  bool shown = false;
  auto deadline = std::chrono::steady_clock::now() + kLifetime;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!shown && (options.map_when.empty() || Exists(options.map_when))) {
      // Shows the window without activating it, so the focus stays where it was.
      ShowWindow(hwnd, SW_SHOWNOACTIVATE);
      shown = true;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // PeekMessageW returns WM_QUIT like any other message, so it has to be recognised here.
      if (msg.message == WM_QUIT && !stubborn) return 0;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Waits for input or 20 ms, whichever comes first, so the deadline and the map_when file are
    // still checked when no messages arrive.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return 0;
}
#else
int Run(const Options& options) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "zuvo_test_window: cannot open display %s\n", name ? name : "(unset)");
    return 2;
  }
  Window root = DefaultRootWindow(d);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = WhitePixel(d, DefaultScreen(d));
  attributes.event_mask = StructureNotifyMask;
  Window w = XCreateWindow(d, root, options.x, options.y, 200, 150, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  // WM_CLASS: instance, NUL, class, NUL.
  std::string hint = std::string("zuvo_test_window") + '\0' + options.class_name + '\0';
  // The size counts both NULs: for class "App" it is 16 + 1 + 3 + 1 = 21 bytes.
  XChangeProperty(d, w, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(hint.data()),
                  static_cast<int>(hint.size()));
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(options.title.data()),
                  static_cast<int>(options.title.size()));
  XStoreName(d, w, options.title.c_str());
  // For format 32 Xlib reads an array of long, even where long has 64 bits, so the pid must not be
  // passed as an int.
  long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  // Announces that the window handles close requests itself. Window managers then send a message
  // instead of cutting the connection, which is what lets a stubborn window ignore it.
  XSetWMProtocols(d, w, &wm_delete, 1);
  bool mapped = false;
  auto deadline = std::chrono::steady_clock::now() + kLifetime;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!mapped && (options.map_when.empty() || Exists(options.map_when))) {
      XMapWindow(d, w);
      XFlush(d);
      mapped = true;
    }
    // XNextEvent blocks on an empty queue, so it is called only while XPending reports events.
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      // A close request is a WM_PROTOCOLS message with WM_DELETE_WINDOW as its first value; when
      // stubborn it is read and dropped.
      if (event.type == ClientMessage && event.xclient.message_type == protocols &&
          static_cast<Atom>(event.xclient.data.l[0]) == wm_delete && !options.stubborn) {
        XDestroyWindow(d, w);
        XCloseDisplay(d);
        return 0;
      }
    }
    // Events that Xlib has already read no longer make the socket readable, so the queue is
    // drained before this wait of at most 20 ms.
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, 20);
  }
  XCloseDisplay(d);
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Options options;
  options.class_name = argv[1];
  options.title = argv[2];
  // Options may come in any order. One with too few values after it is skipped: "at 10 20" from
  // index 3 needs argc of at least 6. Unknown words are ignored.
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "stubborn") {
      options.stubborn = true;
    } else if (arg == "at" && i + 2 < argc) {
      options.x = std::atoi(argv[++i]);
      options.y = std::atoi(argv[++i]);
    } else if (arg == "map-when" && i + 1 < argc) {
      options.map_when = argv[++i];
    }
  }
  return Run(options);
}
