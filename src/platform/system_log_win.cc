#include <windows.h>

#include <string>
#include <vector>

#include "platform/system_log.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {
namespace {

constexpr wchar_t kSource[] = L"ZUVO Security";

class EventLogSink final : public SystemLog {
 public:
  explicit EventLogSink(HANDLE source) : source_(source) {}
  ~EventLogSink() override { DeregisterEventSource(source_); }

  bool Send(const SystemLogRecord& record) override {
    // The message, then each field as "name=value", as the event's strings;
    // the message file the installer registers shows them.
    std::vector<std::wstring> strings = {Widen(record.message)};
    for (const auto& [name, value] : record.fields) strings.push_back(Widen(name + "=" + value));
    std::vector<LPCWSTR> pointers;
    for (const std::wstring& s : strings) pointers.push_back(s.c_str());
    WORD type = record.severity == SystemLogRecord::Severity::kWarning ? EVENTLOG_WARNING_TYPE
                                                                       : EVENTLOG_INFORMATION_TYPE;
    return ReportEventW(source_, type, 0, record.event_id, nullptr,
                        static_cast<WORD>(pointers.size()), 0, pointers.data(), nullptr) != FALSE;
  }
  std::string kind() const override { return "eventlog"; }

 private:
  HANDLE source_;
};

}  // namespace

std::unique_ptr<SystemLog> OpenSystemLog() {
  HANDLE source = RegisterEventSourceW(nullptr, kSource);
  if (!source) return nullptr;
  return std::make_unique<EventLogSink>(source);
}

}  // namespace zuvo::platform
