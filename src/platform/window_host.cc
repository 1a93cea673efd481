/*
 * Passes page events to a replaceable sink and message boxes to a dialogs object, for a host
 * without a window. Two free functions test the caption band and build a browser's command line.
 */
#include "platform/window_host.h"

#include "platform/command.h"

namespace zuvo::platform {

// A null argument also gets the cancelling dialogs, so the other methods use dialogs_ without a
// check.
HeadlessWindowHost::HeadlessWindowHost(std::unique_ptr<Dialogs> dialogs)
    : dialogs_(dialogs ? std::move(dialogs) : std::make_unique<CancelledDialogs>()) {}

void HeadlessWindowHost::SetEventSink(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

bool HeadlessWindowHost::DeliverEvents(const std::string& batch) {
  // Called outside the lock, so a slow sink doesn't hold up SetEventSink.
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  return sink ? sink(batch) : false;
}

int HeadlessWindowHost::MessageBox(const std::string& title, const std::string& message,
                                   unsigned flags) {
  return dialogs_->Message(title, message, flags);
}

bool InCaptionBand(int x, int y, int width) {
  // At width 980, x may run from 0 to 830; below 150 no point matches.
  return y >= 0 && y <= 44 && x >= 0 && x <= width - 150;
}

std::string AppWindowCommandLine(const std::string& browser, const std::string& address,
                                 const std::string& profile, int x, int y, int width, int height) {
  std::vector<std::string> args = {
      browser,
      "--app=" + address,
      "--user-data-dir=" + profile,
      "--proxy-bypass-list=127.0.0.1,localhost",
      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
      "--window-position=" + std::to_string(x) + "," + std::to_string(y),
      "--no-first-run",
      "--no-default-browser-check",
  };
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    line += QuoteWindowsArgument(arg);
  }
  return line;
}

}  // namespace zuvo::platform
