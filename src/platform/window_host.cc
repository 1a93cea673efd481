#include "platform/window_host.h"

namespace zuvo::platform {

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

int HeadlessWindowHost::MessageBox(const std::string&, const std::string&, unsigned flags) {
  // Nobody can answer: an alert counts as dismissed, a question as "No".
  return (flags & 0x0F) == 0x04 ? kIdNo : kIdOk;
}

}  // namespace zuvo::platform
