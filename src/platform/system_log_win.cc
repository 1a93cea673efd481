#include <windows.h>

#include <string>

#include "platform/system_log.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {
namespace {

constexpr wchar_t kSource[] = L"ZUVO Security";
constexpr size_t kMaxStringLength = 31839;

class EventLogSink final : public SystemLog {
 public:
  explicit EventLogSink(HANDLE source) : source_(source) {}
  ~EventLogSink() override { DeregisterEventSource(source_); }

  bool Send(const SystemLogRecord& record) override {
    // One string, which every message of the message file shows whole
    // ("%1"). The Event Log takes strings of up to 31,839 characters; a
    // longer record is not sent, and the caller hears so (Wine's stub would
    // take it).
    std::wstring text = Widen(EventLogText(record));
    if (text.size() > kMaxStringLength) return false;
    LPCWSTR strings[] = {text.c_str()};
    WORD type = record.severity == SystemLogRecord::Severity::kWarning ? EVENTLOG_WARNING_TYPE
                                                                       : EVENTLOG_INFORMATION_TYPE;
    return ReportEventW(source_, type, static_cast<WORD>(record.category), record.event_id, nullptr,
                        1, 0, strings, nullptr) != FALSE;
  }
  std::string kind() const override { return "eventlog"; }

 private:
  HANDLE source_;
};

}  // namespace

std::unique_ptr<SystemLog> OpenSystemLog() {
  // Without the installer's registration (a per-user install) Windows still
  // gives a handle; the events then show without their message file.
  HANDLE source = RegisterEventSourceW(nullptr, kSource);
  if (!source) return nullptr;
  return std::make_unique<EventLogSink>(source);
}

}  // namespace zuvo::platform
