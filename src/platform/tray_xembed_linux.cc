/*
 * Shows the icon in an X11 system tray over a connection of its own. Create finds the tray's
 * owner, builds the icon window and asks to dock, then hands everything to a thread running Run.
 * That thread alone uses the connection from then on: it draws, opens and closes the menu and
 * calls the handlers. Other threads reach it only by changing the items or the stop flag and then
 * writing to a pipe that wakes its poll.
 */
#include "platform/tray_xembed_linux.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/scoped_fd_linux.h"
#include "platform/x11_display_linux.h"

namespace zuvo::platform {
namespace {

constexpr long kRequestDock = 0;  // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kXEmbedMapped = 1;
constexpr int kIconSize = 22;  // until the tray gives its own size
constexpr int kMenuRow = 24;   // pixels per menu item
constexpr int kMenuWidth = 200;

// Shared by the icon object and its thread, so it survives when a handler destroys the icon. Once
// the thread runs, the X members belong to it alone; items needs the mutex and stop is atomic
// because other threads write them.
struct XState {
  TrayOptions options;
  std::vector<IconImage> images;
  Display* display = nullptr;
  Window icon = None;
  Window menu = None;
  GC gc = nullptr;
  int width = kIconSize;
  int height = kIconSize;
  ScopedFd wake_read;  // a pipe that wakes the loop's poll
  ScopedFd wake_write;
  std::atomic<bool> stop{false};

  std::mutex mutex;
  std::vector<TrayMenuItem> items;  // under mutex

  // The largest picture, scaled to the window and laid over the tray's grey.
  void DrawIcon() {
    const IconImage* best = nullptr;
    for (const IconImage& image : images) {
      if (!best || image.width > best->width) best = &image;
    }
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    // With no picture, or a screen too shallow for the packed RGB below, a plain square with a
    // 2-pixel margin stands in: 18 by 18 in a 22-pixel window.
    if (!best || depth < 24) {
      XSetForeground(display, gc, 0x2a7de1);
      XFillRectangle(display, icon, gc, 2, 2, width - 4, height - 4);
      return;
    }
    // Must come from malloc, because XDestroyImage releases it with free.
    auto* pixels = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * width * height));
    if (!pixels) return;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Picks the nearest source pixel by integer scaling: from 32 pixels to 22, column 21 reads
        // 21 * 32 / 22 = 30, so the index stays inside the picture.
        const size_t at = 4 * (static_cast<size_t>(y * best->height / height) * best->width +
                               x * best->width / width);
        const uint32_t a = best->argb[at], r = best->argb[at + 1], g = best->argb[at + 2],
                       b = best->argb[at + 3];
        // Blends with the window's grey 0xd0 by alpha: 255 at alpha 128 gives (255 * 128 + 208 *
        // 127) / 255 = 231.
        auto over = [a](uint32_t c) { return (c * a + 0xd0 * (255 - a)) / 255; };
        pixels[y * width + x] = over(r) << 16 | over(g) << 8 | over(b);
      }
    }
    XImage* image = XCreateImage(display, visual, depth, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels), width, height, 32, 0);
    if (!image) {
      std::free(pixels);
      return;
    }
    XPutImage(display, icon, gc, image, 0, 0, 0, 0, width, height);
    XDestroyImage(image);  // frees the pixels
  }

  void DrawMenu() {
    // Held while drawing, since SetMenu may replace the items from another thread.
    std::lock_guard lock(mutex);
    XSetForeground(display, gc, WhitePixel(display, DefaultScreen(display)));
    XFillRectangle(display, menu, gc, 0, 0, kMenuWidth, kMenuRow * items.size());
    XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string& label = items[i].label;
      // The y given is the text's baseline, 16 pixels down its row: 16 for the first item, 40 for
      // the second.
      XDrawString(display, menu, gc, 10, static_cast<int>(i) * kMenuRow + 16, label.c_str(),
                  static_cast<int>(label.size()));
    }
  }

  void OpenMenu(int x, int y) {
    size_t count;
    {
      std::lock_guard lock(mutex);
      count = items.size();
    }
    // X refuses a window of height zero, so an empty menu doesn't open.
    if (count == 0) return;
    XSetWindowAttributes attributes{};
    // Keeps the window manager from placing or framing the menu, so it appears exactly at the
    // pointer.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    attributes.event_mask = ExposureMask | ButtonPressMask;
    menu =
        XCreateWindow(display, DefaultRootWindow(display), x, y, kMenuWidth,
                      kMenuRow * static_cast<int>(count), 1, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    // Mapped before the grab, because a pointer grab fails on a window that isn't viewable.
    XMapRaised(display, menu);
    // A click anywhere else closes the menu.
    XGrabPointer(display, menu, True, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                 CurrentTime);
  }

  void CloseMenu() {
    if (menu == None) return;
    XUngrabPointer(display, CurrentTime);
    XDestroyWindow(display, menu);
    menu = None;
  }

  // The menu's click: the item under it, if any, after the menu is gone.
  void MenuClick(const XButtonEvent& click) {
    std::string id;
    {
      std::lock_guard lock(mutex);
      int row = click.y / kMenuRow;
      // The grab also reports clicks outside the menu, with coordinates relative to it, and clicks
      // on the icon with the icon's window. y is tested on its own because -5 / 24 rounds to row
      // 0.
      bool inside = click.window == menu && click.x >= 0 && click.x < kMenuWidth && row >= 0 &&
                    static_cast<size_t>(row) < items.size() && click.y >= 0;
      if (inside) id = items[row].id;
    }
    // The grab is released and flushed before the handler runs, so a slow handler doesn't hold the
    // pointer. The mutex is already free, so the handler may call SetMenu.
    CloseMenu();
    XFlush(display);
    if (!id.empty() && options.on_item) options.on_item(id);
  }

  void Handle(XEvent& event) {
    switch (event.type) {
      case Expose:
        // One uncovering can send several Expose events; count is 0 on the last, so the window is
        // drawn once.
        if (event.xexpose.count != 0) break;
        if (event.xexpose.window == icon) DrawIcon();
        if (event.xexpose.window == menu) DrawMenu();
        break;
      case ConfigureNotify:
        // Keeps the size the tray chose, which the next DrawIcon scales to.
        if (event.xconfigure.window == icon && event.xconfigure.width > 0) {
          width = event.xconfigure.width;
          height = event.xconfigure.height;
        }
        break;
      case ButtonPress:
        // While the menu is open, a press anywhere goes to it, so a click on the icon just closes
        // the menu.
        if (menu != None) {
          MenuClick(event.xbutton);
        } else if (event.xbutton.window == icon && event.xbutton.button == Button1) {
          if (options.on_activate) options.on_activate();
        } else if (event.xbutton.window == icon && event.xbutton.button == Button3) {
          OpenMenu(event.xbutton.x_root, event.xbutton.y_root);
        }
        break;
      default:
        break;
    }
  }
};

// Takes its own share of the state, which stays valid after the icon object is gone.
void Run(std::shared_ptr<XState> state) {
  Display* display = state->display;
  while (!state->stop) {
    // The queue is emptied before poll, since Xlib may already have read events from the socket
    // that poll would not report. XPending also sends buffered requests. stop is checked after
    // each event because a handler may have destroyed the icon.
    while (!state->stop && XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      state->Handle(event);
    }
    if (state->stop) break;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {state->wake_read.get(), POLLIN, 0}};
    poll(fds, 2, 1000);
    if (fds[1].revents & POLLIN) {
      char drained[16];
      // Reads until the pipe is empty; its non-blocking end then returns -1 instead of hanging the
      // loop.
      while (read(state->wake_read.get(), drained, sizeof(drained)) > 0) {
      }
      // A new menu shows next time it opens; an open one is redrawn.
      if (state->menu != None) state->DrawMenu();
    }
  }
  state->CloseMenu();
  XFreeGC(display, state->gc);
  XDestroyWindow(display, state->icon);
  XSync(display, False);
  CloseOwnDisplay(display);
}

class LinuxXEmbedIcon : public XEmbedIcon {
 public:
  // state_ is declared before thread_, so it is set when the thread starts with its copy.
  explicit LinuxXEmbedIcon(std::shared_ptr<XState> state)
      : state_(std::move(state)), thread_(Run, state_) {}

  ~LinuxXEmbedIcon() override {
    state_->stop = true;
    Wake();
    // True when a handler destroys the icon. A thread can't join itself, so it is detached and Run
    // cleans up once the handler returns.
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  void SetMenu(std::vector<TrayMenuItem> items) override {
    {
      std::lock_guard lock(state_->mutex);
      state_->items = std::move(items);
    }
    Wake();
  }

 private:
  void Wake() {
    char one = 1;
    // A failed write on a full pipe does no harm: the bytes already waiting wake the loop.
    [[maybe_unused]] ssize_t ignored = write(state_->wake_write.get(), &one, 1);
  }

  std::shared_ptr<XState> state_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<XEmbedIcon> XEmbedIcon::Create(const TrayOptions& options,
                                               std::vector<IconImage> images,
                                               std::vector<TrayMenuItem> items) {
  Display* display = OpenOwnDisplay();
  if (!display) return nullptr;
  const int screen = DefaultScreen(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  // Each screen has its own tray selection, "_NET_SYSTEM_TRAY_S0" for screen 0; no owner means no
  // tray is running.
  Window owner = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
  if (owner == None) {
    CloseOwnDisplay(display);
    return nullptr;
  }
  auto state = std::make_shared<XState>();
  int wake[2];
  // Non-blocking at both ends, so neither Wake nor the draining read can stall.
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    CloseOwnDisplay(display);
    return nullptr;
  }
  state->wake_read.reset(wake[0]);
  state->wake_write.reset(wake[1]);
  state->options = options;
  state->images = std::move(images);
  state->items = std::move(items);
  state->display = display;
  Window root = RootWindow(display, screen);
  state->icon = XCreateSimpleWindow(display, root, 0, 0, kIconSize, kIconSize, 0, 0, 0xd0d0d0);
  // Selected before docking, so the tray's first resize and the first Expose aren't missed.
  XSelectInput(display, state->icon, ExposureMask | ButtonPressMask | StructureNotifyMask);
  state->gc = XCreateGC(display, state->icon, 0, nullptr);
  XStoreName(display, state->icon, options.tooltip.c_str());
  XClassHint hint{const_cast<char*>(options.name.c_str()), const_cast<char*>(options.name.c_str())};
  XSetClassHint(display, state->icon, &hint);
  // Version 0; the tray maps the window once it is embedded.
  long info[2] = {0, kXEmbedMapped};
  Atom xembed_info = XInternAtom(display, "_XEMBED_INFO", False);
  // Format 32 makes Xlib read the data as an array of long, so info must not be narrowed to 32-bit
  // integers.
  XChangeProperty(display, state->icon, xembed_info, xembed_info, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(info), 2);

  XEvent dock{};
  dock.xclient.type = ClientMessage;
  dock.xclient.window = owner;
  dock.xclient.message_type = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  dock.xclient.format = 32;
  dock.xclient.data.l[0] = CurrentTime;
  dock.xclient.data.l[1] = kRequestDock;
  dock.xclient.data.l[2] = static_cast<long>(state->icon);
  XSendEvent(display, owner, False, NoEventMask, &dock);
  // Waits until the server has processed the request, not until the tray has embedded the window.
  // It is the last use of the connection on this thread.
  XSync(display, False);
  return std::make_unique<LinuxXEmbedIcon>(std::move(state));
}

}  // namespace zuvo::platform
