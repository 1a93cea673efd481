// The system's own log, for the collectors an organisation already runs:
// journald (its native socket) where it runs, otherwise syslog in the form
// of RFC 5424 over the local socket; on Windows the Event Log under the
// source "ZUVO Security", which the installer registers.
//
// Threading: Send may be called from any thread. On Linux it never blocks
// on the reader of the log (a full socket drops the record); on Windows it
// returns once the Event Log service has taken the record.
#ifndef ZUVO_PLATFORM_SYSTEM_LOG_H_
#define ZUVO_PLATFORM_SYSTEM_LOG_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zuvo::platform {

struct SystemLogRecord {
  enum class Severity { kWarning, kInformation };
  Severity severity = Severity::kInformation;
  std::string message;
  // Elastic Common Schema names ("event.action") and their values.
  std::vector<std::pair<std::string, std::string>> fields;
  // One number per kind of event (the Windows event id).
  unsigned event_id = 0;
  // The Event Log's task category (a message of the message file), or 0.
  unsigned category = 0;
};

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // False when the record could not be handed to the log.
  virtual bool Send(const SystemLogRecord& record) = 0;
  // "journald", "syslog" or "eventlog": where the records go.
  virtual std::string kind() const = 0;
};

// The log of this machine; nothing when none can be reached. On Linux the
// sockets may be named by ZUVO_TEST_JOURNAL_SOCKET and ZUVO_TEST_SYSLOG_SOCKET
// (tests bind their own).
std::unique_ptr<SystemLog> OpenSystemLog();

// journald's native datagram for a record: "NAME=value" lines, a value with
// a line break in journald's binary form. ECS names become journald's:
// upper case, dots as underscores ("event.action" -> EVENT_ACTION).
std::string JournalDatagram(const SystemLogRecord& record, const std::string& identifier);
// The one string of a Windows event, which its message ("%1") shows whole:
// a JSON object of the message ("message") and the ECS fields, in order, so
// a collector decodes it as it stands.
std::string EventLogText(const SystemLogRecord& record);
// An RFC 5424 line: header, one structured-data element of the ECS fields
// ([zuvo@32473 event.action="..."]), then the message.
std::string Rfc5424Line(const SystemLogRecord& record, const std::string& identifier,
                        const std::string& hostname, const std::string& timestamp, int pid);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_SYSTEM_LOG_H_
