#include "platform/window_host.h"

namespace zuvo::platform {

HeadlessWindowHost::HeadlessWindowHost(std::unique_ptr<Dialogs> dialogs)
    : dialogs_(dialogs ? std::move(dialogs) : std::make_unique<CancelledDialogs>()) {}

void HeadlessWindowHost::SetEventSink(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

bool HeadlessWindowHost::DeliverEvents(const std::string& batch) {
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

}  // namespace zuvo::platform
