// The system dialogs shown on the page's behalf: message boxes, file and
// folder pickers and the save dialog. Each call blocks its thread until the
// user answers.
#ifndef ZUVO_PLATFORM_DIALOGS_H_
#define ZUVO_PLATFORM_DIALOGS_H_

#include <memory>
#include <string>
#include <vector>

namespace zuvo::platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // MessageBoxW's flags (kMbIconError ... in window_host.h); gives the id of
  // the button chosen (kIdOk, kIdYes, kIdNo).
  virtual int Message(const std::string& title, const std::string& message, unsigned flags) = 0;
  // Each gives the chosen paths, or nothing when cancelled.
  virtual std::vector<std::string> OpenFiles() = 0;
  virtual std::vector<std::string> SelectFolder() = 0;
  virtual std::vector<std::string> SaveFile(const std::string& suggested_name) = 0;
  // Whether a picker can be shown at all: without one an empty answer is
  // not the user's choice, and the page asks for a path itself.
  virtual bool CanPick() const { return true; }
};

// Nobody can answer: an alert counts as dismissed, a question as "No", every
// picker as cancelled.
class CancelledDialogs : public Dialogs {
 public:
  int Message(const std::string& title, const std::string& message, unsigned flags) override;
  std::vector<std::string> OpenFiles() override { return {}; }
  std::vector<std::string> SelectFolder() override { return {}; }
  std::vector<std::string> SaveFile(const std::string&) override { return {}; }
  bool CanPick() const override { return false; }
};

// The desktop's own dialogs. On Windows the Win32 ones; on Linux zenity or
// kdialog when a display and one of them exist, and CancelledDialogs
// otherwise.
std::unique_ptr<Dialogs> DesktopDialogs();

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_DIALOGS_H_
