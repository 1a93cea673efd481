#include "core/system_log_record.h"

#include <cctype>
#include <map>
#include <string>

namespace zuvo {
namespace {

std::string Text(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return DumpCompact(*it);
}

// What each named action is, for ECS: its category, whether it is an alert,
// what its source and target name, and its event id.
struct ActionSchema {
  const char* category;
  bool alert;
  const char* source;  // ECS field of the entry's source
  const char* target;  // ECS field of the entry's target
  unsigned id;
};

const ActionSchema* SchemaOf(const std::string& action) {
  static const std::map<std::string, ActionSchema> kActions = {
      {"Virus Detected", {"malware", true, "file.path", nullptr, 2000}},
      {"Scan Completed", {"malware", false, nullptr, nullptr, 2001}},
      {"Scan Stopped", {"malware", false, nullptr, nullptr, 2002}},
      {"Virus Delete", {"file", false, "file.path", nullptr, 2003}},
      {"Process Block", {"malware", true, "file.path", "process.executable", 3000}},
      {"Process DLL Block", {"malware", true, "file.path", "process.executable", 3001}},
      {"File Block", {"malware", true, "file.path", nullptr, 3002}},
      {"Network Block", {"network", true, "process.executable", "destination.address", 3003}},
      {"Driver Block", {"malware", true, "process.executable", "file.path", 3004}},
      {"System Block", {"configuration", true, "file.path", nullptr, 3005}},
      {"Config Update", {"configuration", false, nullptr, nullptr, 1000}},
  };
  auto it = kActions.find(action);
  return it == kActions.end() ? nullptr : &it->second;
}

}  // namespace

platform::SystemLogRecord SystemLogRecordOf(const Json& entry) {
  platform::SystemLogRecord record;
  if (!entry.is_object()) return record;
  const std::string level = Text(entry, "level"), action = Text(entry, "action");
  const std::string detail = Text(entry, "detail"), source = Text(entry, "source");
  const std::string target = Text(entry, "target");
  const ActionSchema* schema = SchemaOf(action);
  record.severity = level == "BLOCK" || level == "WARN" ? platform::SystemLogRecord::Severity::kWarning
                                                        : platform::SystemLogRecord::Severity::kInformation;
  record.event_id = schema ? schema->id : level == "WARN" ? 9000 : 1999;
  record.message = action + (detail.empty() ? "" : ": " + detail) +
                   (source.empty() ? "" : " (" + source + ")");
  auto add = [&](const char* name, const std::string& value) {
    if (name && !value.empty()) record.fields.emplace_back(name, value);
  };
  std::string lower;
  for (char c : level) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  add("event.action", action);
  add("event.kind", (schema && schema->alert) || level == "BLOCK" ? "alert" : "event");
  if (schema) add("event.category", schema->category);
  add("event.outcome", entry.value("success", true) ? "success" : "failure");
  add("event.id", Text(entry, "id"));
  add("event.code", Text(entry, "code"));
  add("log.level", lower);
  add(schema ? schema->source : "zuvo.source", source);
  add(schema ? schema->target : "zuvo.target", target);
  add("file.hash.sha256", Text(entry, "hash"));
  add("process.pid", Text(entry, "pid"));
  // A detection's label is the rule or model verdict that named it.
  if (action == "Virus Detected") add("rule.name", detail.substr(0, detail.find(';')));
  add("zuvo.detail", detail);
  return record;
}

}  // namespace zuvo
