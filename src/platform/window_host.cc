#include "platform/window_host.h"

namespace zuvo::platform {

HeadlessWindowHost::HeadlessWindowHost(std::unique_ptr<Dialogs> dialogs)
    : dialogs_(dialogs ? std::move(dialogs) : std::make_unique<CancelledDialogs>()) {}

void HeadlessWindowHost::SetScriptSink(ScriptSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

bool HeadlessWindowHost::EvaluateScript(const std::string& script) {
  ScriptSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  return sink ? sink(script) : false;
}

int HeadlessWindowHost::MessageBox(const std::string& title, const std::string& message,
                                   unsigned flags) {
  return dialogs_->Message(title, message, flags);
}

}  // namespace zuvo::platform
