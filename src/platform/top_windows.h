// The desktop's top-level windows as another program sees them: listing the
// visible ones with their title, class and owning process, asking one to
// close, and letting the user point at one.
//
// Windows: the window manager's own calls. Linux: an X11 display through
// Xlib, with the window-manager hints where a window manager gives them and
// the root's mapped children under a bare X server. A Wayland session does
// not let one program see or close another's windows: there nothing here is
// available.
//
// Threading: every call may come from any thread; each uses a display
// connection (or, on Windows, the calling thread's message queue) of its own.
#ifndef ZUVO_PLATFORM_TOP_WINDOWS_H_
#define ZUVO_PLATFORM_TOP_WINDOWS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::platform {

// A window handle (Windows) or X window id (X11).
using WindowId = uint64_t;

struct TopWindow {
  WindowId id = 0;
  uint32_t pid = 0;        // 0 when the window does not say
  std::string title;       // UTF-8; empty when untitled
  std::string class_name;  // Windows: the window class; X11: WM_CLASS's class part
};

struct TopWindowSupport {
  bool available = false;
  std::string reason;  // why not, in the user's terms; empty when available
};

// Whether windows can be listed, closed and picked in this session.
TopWindowSupport TopWindowsSupport();

// The visible top-level windows in the system's order (Z order on Windows,
// the window manager's client list or stacking order on X11). Empty when
// none can be listed.
std::vector<TopWindow> ListVisibleTopWindows();

// Asks the window to close without waiting long for its program to answer.
// False when the request could not be delivered (the window is gone).
bool CloseTopWindow(WindowId id);

// Lets the user point at a window: a click with the left button picks the
// top-level window under the pointer; Escape or `timeout` picks nothing.
// Windows shows a translucent marker over the window under the pointer;
// X11 shows a crosshair pointer while the choice is made.
std::optional<TopWindow> PickWindowByPointer(std::chrono::milliseconds timeout);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_TOP_WINDOWS_H_
