/*
 * Turns a log record into the text each system log takes: a JSON object for the Event Log, a
 * datagram for journald, a line for syslog. The three public functions only build strings from
 * their arguments, with no input or output and no shared state. They differ mainly in how they
 * escape values, which the helpers above them do. Severity reaches the journald and syslog forms
 * but not the JSON.
 */
#include "platform/system_log.h"

#include <cctype>
#include <cstdint>

namespace zuvo::platform {
namespace {

// RFC 5424's "user-level messages", where a program's own events go.
constexpr int kFacilityUser = 1;

int SyslogSeverity(SystemLogRecord::Severity s) {
  return s == SystemLogRecord::Severity::kWarning ? 4 : 6;  // warning, informational
}

std::string JournalName(const std::string& ecs) {
  std::string name;
  for (char c : ecs) {
    name += c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

// A plain line ends at its line break, so a value that contains one would be cut and its rest read
// as another field.
void AppendField(std::string& out, const std::string& name, const std::string& value) {
  if (value.find('\n') == std::string::npos) {
    out += name + "=" + value + "\n";
    return;
  }
  // The binary form: the name, a line break, the length as 64-bit little
  // endian, the value, a line break.
  out += name + "\n";
  uint64_t size = value.size();
  // Shifting puts the low byte first whatever the host's byte order: a size of 300 (0x12C) gives
  // 2C 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) out += static_cast<char>((size >> (8 * i)) & 0xff);
  out += value + "\n";
}

// RFC 5424 PARAM-VALUE escapes '"', '\' and ']'.
std::string SdValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '"' || c == '\\' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

void AppendJsonString(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the
    // control-character test below.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;  // UTF-8 as it is
    }
  }
  out += '"';
}

}  // namespace

std::string EventLogText(const SystemLogRecord& record) {
  std::string out = "{\"message\":";
  // The message comes first and is written even when empty, so each field can start with a comma.
  AppendJsonString(out, record.message);
  for (const auto& [name, value] : record.fields) {
    out += ',';
    AppendJsonString(out, name);
    out += ':';
    AppendJsonString(out, value);
  }
  out += '}';
  return out;
}

std::string JournalDatagram(const SystemLogRecord& record, const std::string& identifier) {
  std::string out;
  AppendField(out, "MESSAGE", record.message);
  AppendField(out, "PRIORITY", std::to_string(SyslogSeverity(record.severity)));
  AppendField(out, "SYSLOG_IDENTIFIER", identifier);
  for (const auto& [name, value] : record.fields) AppendField(out, JournalName(name), value);
  return out;
}

std::string Rfc5424Line(const SystemLogRecord& record, const std::string& identifier,
                        const std::string& hostname, const std::string& timestamp, int pid) {
  // The priority is facility times eight plus severity: 12 for a warning, 14 for information, so a
  // line starts "<12>1 " or "<14>1 ".
  int pri = kFacilityUser * 8 + SyslogSeverity(record.severity);
  std::string line = "<" + std::to_string(pri) + ">1 " + timestamp + " " +
                     (hostname.empty() ? "-" : hostname) + " " + identifier + " " +
                     std::to_string(pid) + " " + std::to_string(record.event_id) + " ";
  // The format needs a "-" where a part is absent; leaving it out would make the message read as
  // structured data.
  if (record.fields.empty()) {
    line += "-";
  } else {
    line += "[zuvo@32473";
    for (const auto& [name, value] : record.fields)
      line += " " + name + "=\"" + SdValue(value) + "\"";
    line += "]";
  }
  if (!record.message.empty()) line += " " + record.message;
  return line;
}

}  // namespace zuvo::platform
