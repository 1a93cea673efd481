// The host of the main window: delivery of the back end's events to the
// page, the window's own operations and the system dialogs shown on the
// page's behalf.
#ifndef ZUVO_PLATFORM_WINDOW_HOST_H_
#define ZUVO_PLATFORM_WINDOW_HOST_H_

#include <functional>
#include <memory>
#include <mutex>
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

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_WINDOW_HOST_H_
