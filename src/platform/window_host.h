// The host of the main window: delivery of the back end's events to the
// page, the window's own operations and the system dialogs shown on the
// page's behalf.
#ifndef ZUVO_PLATFORM_WINDOW_HOST_H_
#define ZUVO_PLATFORM_WINDOW_HOST_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace zuvo::platform {

// MessageBoxW's flags and answers.
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr unsigned kMbIconInformation = 0x40;
inline constexpr unsigned kMbYesNoQuestion = 0x24;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Hands the page a batch of events (a JSON array of {hook, args}), which
  // the page dispatches to its hooks; false when no page received it.
  virtual bool DeliverEvents(const std::string& batch) = 0;

  virtual void Show() {}
  virtual void Hide() {}
  virtual void Minimize() {}
  virtual void Restore() {}
  virtual void Destroy() {}
  // Asked when the window's own close is used: true hides the window (a
  // tray icon brings it back), false minimises it (nothing would).
  virtual void SetCloseHides(std::function<bool()> hides) { (void)hides; }

  // Blocks until answered; gives the button's id (kIdOk, kIdYes, kIdNo).
  virtual int MessageBox(const std::string& title, const std::string& message, unsigned flags) = 0;
  // Empty when cancelled.
  virtual std::vector<std::string> OpenFiles() = 0;
  virtual std::vector<std::string> SelectFolder() = 0;
  virtual std::vector<std::string> SaveFile(const std::string& suggested_name) = 0;
  // Whether the pickers above can be shown.
  virtual bool HasPickers() const { return true; }
};

// A host with no window of its own: events go to whatever page is connected
// through `sink` (false when none is); dialogs go to `dialogs`, by default
// answering as cancelled.
class HeadlessWindowHost : public WindowHost {
 public:
  using EventSink = std::function<bool(const std::string& batch)>;

  explicit HeadlessWindowHost(
      std::unique_ptr<Dialogs> dialogs = std::make_unique<CancelledDialogs>());
  HeadlessWindowHost(const HeadlessWindowHost&) = delete;
  HeadlessWindowHost& operator=(const HeadlessWindowHost&) = delete;

  void SetEventSink(EventSink sink);

  bool DeliverEvents(const std::string& batch) override;
  int MessageBox(const std::string& title, const std::string& message, unsigned flags) override;
  std::vector<std::string> OpenFiles() override { return dialogs_->OpenFiles(); }
  std::vector<std::string> SelectFolder() override { return dialogs_->SelectFolder(); }
  std::vector<std::string> SaveFile(const std::string& suggested_name) override {
    return dialogs_->SaveFile(suggested_name);
  }
  bool HasPickers() const override { return dialogs_->CanPick(); }

 private:
  std::mutex mutex_;
  EventSink sink_;
  std::unique_ptr<Dialogs> dialogs_;
};

// The caption band of the frameless main window: the top 45 pixel rows,
// both ends counted, up to 150 pixels short of the right edge. (x, y) are
// relative to the window's top left corner; `width` is the window's.
bool InCaptionBand(int x, int y, int width);

struct MainWindowOptions {
  std::string title;
  std::string address;  // the page, with its token
  int width = 980;
  int height = 670;
  bool hidden = false;                 // start with the window hidden
  std::string background = "#e0e0e0";  // shown until the page paints
  // A folder of the program's own data where a browser-based host may keep
  // its profile.
  std::string data_folder;
  // Where the page's events go: the server's event stream the page reads.
  HeadlessWindowHost::EventSink events;
};

// Opens the main window on the calling thread, which must be the one that
// then runs RunMainLoop (single_instance.h). Nothing when no window can be
// shown here (Linux without a display); the caller then stays headless.
//
// Linux: a frameless WebKitGTK window; the window's operations and the
// dialogs run on the main thread, callers on other threads wait for them.
// Windows: the page in an app window of the installed Chromium-based browser
// (Edge or Chrome), or in the default browser when neither is found; the
// dialogs run on a thread of their own that owns a hidden window.
std::unique_ptr<WindowHost> OpenMainWindow(const MainWindowOptions& options);

// The browser that shows the page in an app window: Edge, else Chrome,
// from the registry's App Paths or their usual folders. Nothing when none
// is installed (and always on Linux).
std::optional<std::string> FindAppWindowBrowser();

// The command line that opens `address` in an app window of `browser`, with
// a profile of our own in `profile` and loopback kept off any proxy. Each
// argument is quoted by the rules CommandLineToArgvW reads them with.
std::string AppWindowCommandLine(const std::string& browser, const std::string& address,
                                 const std::string& profile, int x, int y, int width, int height);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_WINDOW_HOST_H_
