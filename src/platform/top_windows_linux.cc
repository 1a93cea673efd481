#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "platform/top_windows.h"
#include "platform/x11_display_linux.h"

namespace zuvo::platform {
namespace {

// Windows come and go between two requests: an error on one of our own
// connections only marks the request failed. Errors on anyone else's
// connection (the window host's toolkit) go to the handler it set.
std::mutex handler_mutex;
std::set<Display*> own_displays;           // under handler_mutex
XErrorHandler previous_handler = nullptr;  // under handler_mutex
// Xlib runs the error handler on the thread that is reading from the connection, so a flag per
// thread keeps parallel calls apart. It stays true until somebody clears it, hence the reset
// before each checked request.
thread_local bool request_failed = false;

// Xlib calls this in the middle of its own work, so it must not send requests on the display. It
// only sets the flag or forwards.
int OnXError(Display* display, XErrorEvent* event) {
  XErrorHandler previous;
  {
    std::lock_guard lock(handler_mutex);
    if (own_displays.count(display)) {
      request_failed = true;
      return 0;
    }
    // Copied so that the other handler runs with the mutex released; it could otherwise deadlock
    // by opening a Connection itself.
    previous = previous_handler;
  }
  return previous ? previous(display, event) : 0;
}

class Connection {
 public:
  Connection() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return;
    display_ = XOpenDisplay(name);
    if (!display_) return;
    // Held across the handler swap as well: an error arriving on another thread waits in OnXError
    // until previous_handler is filled in.
    std::lock_guard lock(handler_mutex);
    own_displays.insert(display_);
    // Set again each time: a toolkit may have put its own in place since.
    XErrorHandler previous = XSetErrorHandler(OnXError);
    // From the second Connection on, the handler being replaced is normally OnXError itself.
    // Storing it as the previous one would make forwarding call itself without end.
    if (previous != OnXError) previous_handler = previous;
  }
  ~Connection() {
    if (!display_) return;
    // Closing still waits for outstanding requests, and their errors must be recognised as ours,
    // so the display leaves the set only afterwards. The mutex is not yet held because OnXError
    // takes it too.
    XCloseDisplay(display_);
    std::lock_guard lock(handler_mutex);
    own_displays.erase(display_);
  }
  // A copy would close the same display twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }
  Window root() const { return DefaultRootWindow(display_); }
  // False means the atom is created when the server does not know it yet, so an unknown name still
  // gives a usable atom.
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

 private:
  Display* display_ = nullptr;
};

}  // namespace

Display* OpenOwnDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  Display* display = XOpenDisplay(name);
  if (!display) return nullptr;
  std::lock_guard lock(handler_mutex);
  own_displays.insert(display);
  XErrorHandler previous = XSetErrorHandler(OnXError);
  if (previous != OnXError) previous_handler = previous;
  return display;
}

void CloseOwnDisplay(Display* display) {
  if (!display) return;
  XCloseDisplay(display);
  std::lock_guard lock(handler_mutex);
  own_displays.erase(display);
}

namespace {

// Owns the buffer that Xlib allocates. Use a fresh object for each read: ReadProperty overwrites
// data without freeing what was there.
struct Property {
  Property() = default;
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  ~Property() {
    if (data) XFree(data);
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  // Format 32 items come as longs whatever their size on the wire.
  long item(unsigned long i) const { return reinterpret_cast<const long*>(data)[i]; }
};

// The call waits for its reply, so an error such as a vanished window has set the flag by the time
// it returns. A missing property leaves the type None. An empty one still succeeds, because Xlib
// allocates a spare zero byte, so callers check format and count themselves.
bool ReadProperty(Display* d, Window w, Atom property, Atom type, Property* out) {
  unsigned long after = 0;
  request_failed = false;
  // The length is in 32-bit units: 1 << 20 of them allow 4 MiB, and anything beyond that is cut
  // off.
  int status = XGetWindowProperty(d, w, property, 0, 1 << 20, False, type, &out->type, &out->format,
                                  &out->count, &after, &out->data);
  return status == Success && !request_failed && out->data && out->type != None;
}

// False means either not on screen or gone; request_failed afterwards tells the two apart, which
// CloseTopWindow relies on. The input_output result is written only when the attributes could be
// read.
bool Viewable(Display* d, Window w, bool* input_output = nullptr) {
  XWindowAttributes attributes{};
  request_failed = false;
  if (!XGetWindowAttributes(d, w, &attributes) || request_failed) return false;
  if (input_output) *input_output = attributes.c_class == InputOutput;
  return attributes.map_state == IsViewable;
}

// Only the presence of the property counts, not the state it holds.
bool HasWmState(const Connection& c, Window w) {
  Property state;
  return ReadProperty(c.get(), w, c.atom("WM_STATE"), AnyPropertyType, &state);
}

// The application's own window inside a window manager's frame: the first
// one down the tree that carries WM_STATE; the window itself when none does
// (as under a bare X server, where nothing reparents).
Window ClientWindow(const Connection& c, Window w, int depth = 0) {
  if (HasWmState(c, w)) return w;
  // Tested after the WM_STATE check, so windows down to depth 5 are examined but children are
  // listed only down to depth 4.
  if (depth > 4) return None;
  Window root_return = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  request_failed = false;
  if (!XQueryTree(c.get(), w, &root_return, &parent, &children, &count) || request_failed) {
    // Only the outermost call falls back to the window itself. Deeper calls return None, so that
    // the search goes on with the next sibling.
    return depth == 0 ? w : None;
  }
  Window found = None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    found = ClientWindow(c, children[i], depth + 1);
  }
  if (children) XFree(children);
  return found == None && depth == 0 ? w : found;
}

// Latin-1 codes equal Unicode code points, so a byte from 0x80 up becomes two UTF-8 bytes: 0xE9
// gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. The text ends at the first NUL or at size.
std::string Latin1ToUtf8(const unsigned char* text, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && text[i]; ++i) {
    unsigned char ch = text[i];
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

// Prefers the UTF-8 name and falls back to WM_NAME, whose type decides the conversion. The result
// is empty when neither can be read.
std::string Title(const Connection& c, Window w) {
  Property utf8_name;
  if (ReadProperty(c.get(), w, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"), &utf8_name) &&
      utf8_name.format == 8) {
    return std::string(reinterpret_cast<const char*>(utf8_name.data), utf8_name.count);
  }
  Property name;
  if (!ReadProperty(c.get(), w, XA_WM_NAME, AnyPropertyType, &name) || name.format != 8) return {};
  if (name.type == c.atom("UTF8_STRING")) {
    return std::string(reinterpret_cast<const char*>(name.data), name.count);
  }
  if (name.type == XA_STRING) return Latin1ToUtf8(name.data, name.count);
  // Compound text and the like: Xlib converts them.
  XTextProperty text{name.data, name.type, name.format, name.count};
  char** list = nullptr;
  int items = 0;
  std::string title;
  // A positive result counts characters that could not be converted and negative ones are errors,
  // so a partly converted title is still taken.
  if (Xutf8TextPropertyToTextList(c.get(), &text, &list, &items) >= Success && list) {
    if (items > 0 && list[0]) title = list[0];
    XFreeStringList(list);
  }
  return title;
}

std::string ClassName(const Connection& c, Window w) {
  Property hint;
  // WM_CLASS: the instance name, NUL, the class name, NUL.
  if (!ReadProperty(c.get(), w, XA_WM_CLASS, XA_STRING, &hint) || hint.format != 8) return {};
  std::string both(reinterpret_cast<const char*>(hint.data), hint.count);
  // For "xterm", NUL, "XTerm", NUL the split is at 5, the rest starts at 6, and the closing NUL is
  // then cut off.
  size_t split = both.find('\0');
  if (split == std::string::npos) return {};
  std::string name = both.substr(split + 1);
  if (size_t end = name.find('\0'); end != std::string::npos) name.resize(end);
  return name;
}

// The number is what the client itself wrote on its window; 0 means it wrote none.
uint32_t OwnerPid(const Connection& c, Window w) {
  Property pid;
  if (!ReadProperty(c.get(), w, c.atom("_NET_WM_PID"), XA_CARDINAL, &pid) || pid.format != 32 ||
      pid.count < 1) {
    return 0;
  }
  return static_cast<uint32_t>(pid.item(0));
}

// Each fact is read on its own, so a window that closes halfway gives empty fields rather than an
// error.
TopWindow Facts(const Connection& c, Window w) {
  TopWindow window;
  window.id = w;
  window.pid = OwnerPid(c, w);
  window.title = Title(c, w);
  window.class_name = ClassName(c, w);
  return window;
}

bool WindowManagerSupports(const Connection& c, Atom hint) {
  Property supported;
  if (!ReadProperty(c.get(), c.root(), c.atom("_NET_SUPPORTED"), XA_ATOM, &supported) ||
      supported.format != 32) {
    return false;
  }
  for (unsigned long i = 0; i < supported.count; ++i) {
    if (static_cast<Atom>(supported.item(i)) == hint) return true;
  }
  return false;
}

// The list on the window names the protocols its program takes part in. Without WM_DELETE_WINDOW
// in it, a polite request would go unheard.
bool TakesDeleteRequests(const Connection& c, Window w) {
  Property protocols;
  if (!ReadProperty(c.get(), w, c.atom("WM_PROTOCOLS"), XA_ATOM, &protocols) ||
      protocols.format != 32) {
    return false;
  }
  Atom wm_delete = c.atom("WM_DELETE_WINDOW");
  for (unsigned long i = 0; i < protocols.count; ++i) {
    if (static_cast<Atom>(protocols.item(i)) == wm_delete) return true;
  }
  return false;
}

}  // namespace

TopWindowSupport TopWindowsSupport() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!display || !*display) {
    if (wayland && *wayland) {
      return {false,
              "This Wayland session does not let one program see or close the windows of "
              "another; pop-up interception needs an X11 session."};
    }
    return {false, "No graphical session is open."};
  }
  // A set DISPLAY may name a server that is not there, so only a real connection counts. A Wayland
  // session that also sets DISPLAY gets this far too.
  Connection c;
  if (!c) return {false, "The X11 display " + std::string(display) + " cannot be opened."};
  return {true, {}};
}

std::vector<TopWindow> ListVisibleTopWindows() {
  std::vector<TopWindow> windows;
  Connection c;
  if (!c) return windows;
  Display* d = c.get();
  // A window manager names its clients; without one, the root's children
  // are the applications' windows themselves.
  Property clients;
  // These are client windows already, so no search below a frame is needed. An empty list is still
  // an answer and does not lead to the fallback.
  if (ReadProperty(d, c.root(), c.atom("_NET_CLIENT_LIST"), XA_WINDOW, &clients) &&
      clients.format == 32) {
    for (unsigned long i = 0; i < clients.count; ++i) {
      Window w = static_cast<Window>(clients.item(i));
      if (Viewable(d, w)) windows.push_back(Facts(c, w));
    }
    return windows;
  }
  Window root_return = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  request_failed = false;
  if (!XQueryTree(d, c.root(), &root_return, &parent, &children, &count) || request_failed) {
    return windows;
  }
  for (unsigned int i = 0; i < count; ++i) {
    bool input_output = false;
    // InputOnly windows show nothing, so they are no candidates. The test is on the root's child,
    // while the facts come from the client inside it.
    if (!Viewable(d, children[i], &input_output) || !input_output) continue;
    windows.push_back(Facts(c, ClientWindow(c, children[i])));
  }
  if (children) XFree(children);
  return windows;
}

// True means the request went out without an X error, not that the window has closed: the program
// may still ask its user or refuse.
bool CloseTopWindow(WindowId id) {
  Connection c;
  if (!c) return false;
  Display* d = c.get();
  Window w = static_cast<Window>(id);
  // Only a window that no longer exists is turned down; one that is merely unmapped can still be
  // asked to close.
  if (!Viewable(d, w) && request_failed) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.format = 32;
  Atom net_close = c.atom("_NET_CLOSE_WINDOW");
  request_failed = false;
  if (WindowManagerSupports(c, net_close)) {
    event.xclient.message_type = net_close;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // asked for by a tool, not the application itself
    // The request goes to the root with the masks a window manager listens on, and the manager
    // then deals with the window named in the event.
    XSendEvent(d, c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else if (TakesDeleteRequests(c, w)) {
    event.xclient.message_type = c.atom("WM_PROTOCOLS");
    event.xclient.data.l[0] = static_cast<long>(c.atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty mask the event goes to the client that created the window.
    XSendEvent(d, w, False, NoEventMask, &event);
  } else {
    // Nothing to ask: ending its program is what closes it.
    return false;
  }
  // Sending an event has no reply, so its error would arrive later. Waiting for the server here
  // makes the flag valid for the return.
  XSync(d, False);
  return !request_failed;
}

std::optional<TopWindow> PickWindowByPointer(std::chrono::milliseconds timeout) {
  Connection c;
  if (!c) return std::nullopt;
  Display* d = c.get();
  Cursor crosshair = XCreateFontCursor(d, XC_crosshair);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The page that asked may still hold the pointer for a moment.
  int grab = GrabNotViewable;
  // One deadline covers both waiting for the grab and waiting for the click. With a zero timeout
  // the loop does not run and nothing is picked.
  while (std::chrono::steady_clock::now() < deadline) {
    grab = XGrabPointer(d, c.root(), False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                        GrabModeAsync, None, crosshair, CurrentTime);
    if (grab == GrabSuccess) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (grab != GrabSuccess) {
    XFreeCursor(d, crosshair);
    return std::nullopt;
  }
  // The keyboard serves only for Escape, so picking goes on without it when another client holds
  // it.
  bool keyboard =
      XGrabKeyboard(d, c.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;

  // Only a press made after the grab is the choice: the click that started
  // the capture happened before it.
  Window chosen = None;
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // Events already in Xlib's queue would not wake poll, so the queue is checked first. The 20 ms
    // limit brings the loop back to its deadline.
    if (!XPending(d)) {
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, 20);
      continue;
    }
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == ButtonPress && event.xbutton.button == Button1) {
      // A click on the bare desktop picks nothing and the choice goes on.
      if (event.xbutton.subwindow != None) {
        // The grab reports events relative to the root, so this is the root's child, possibly a
        // frame; ClientWindow later finds the application's window inside.
        chosen = event.xbutton.subwindow;
        done = true;
      }
    } else if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Escape) {
      done = true;
    }
  }
  XUngrabPointer(d, CurrentTime);
  if (keyboard) XUngrabKeyboard(d, CurrentTime);
  XFreeCursor(d, crosshair);
  // Makes the server carry out the ungrabs now, so the user has the pointer back before the
  // properties are read.
  XSync(d, False);
  if (chosen == None) return std::nullopt;
  return Facts(c, ClientWindow(c, chosen));
}

}  // namespace zuvo::platform
