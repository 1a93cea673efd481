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

enum LogCategory : unsigned {
#define ZUVO_LOG_CATEGORY(number, name, text) name = number,
#define ZUVO_LOG_EVENT(id, action, category, ecs_category, alert, source, target)
#include "core/system_log_events.def"
#undef ZUVO_LOG_CATEGORY
#undef ZUVO_LOG_EVENT
};

// What each action is, for the system's log: its event id and task
// category, and for ECS its category, whether it is an alert and what its
// source and target name.
struct ActionSchema {
  unsigned id;
  const char* action;  // "" for the catch-all of a level
  LogCategory log_category;
  const char* category;  // ECS event.category, or none
  bool alert;
  const char* source;  // ECS field of the entry's source
  const char* target;  // ECS field of the entry's target
};

constexpr ActionSchema kActions[] = {
#define ZUVO_LOG_CATEGORY(number, name, text)
#define ZUVO_LOG_EVENT(id, action, category, ecs_category, alert, source, target) \
  {id, action, category, ecs_category, alert, source, target},
#include "core/system_log_events.def"
#undef ZUVO_LOG_CATEGORY
#undef ZUVO_LOG_EVENT
};

// The action's own row, else the catch-all of its severity.
const ActionSchema& SchemaOf(const std::string& action, bool warning) {
  static const std::map<std::string, const ActionSchema*> kByAction = [] {
    std::map<std::string, const ActionSchema*> map;
    for (const ActionSchema& schema : kActions) {
      if (*schema.action) map.emplace(schema.action, &schema);
    }
    return map;
  }();
  auto it = kByAction.find(action);
  if (it != kByAction.end()) return *it->second;
  const unsigned fallback = warning ? 9000 : 1999;
  for (const ActionSchema& schema : kActions) {
    if (schema.id == fallback) return schema;
  }
  return kActions[0];
}

}  // namespace

platform::SystemLogRecord SystemLogRecordOf(const Json& entry) {
  platform::SystemLogRecord record;
  if (!entry.is_object()) return record;
  const std::string level = Text(entry, "level"), action = Text(entry, "action");
  const std::string detail = Text(entry, "detail"), source = Text(entry, "source");
  const std::string target = Text(entry, "target");
  // A scan's finding, or a detected file that would not go, wants a look as
  // much as a block does.
  const bool warning = level == "BLOCK" || level == "WARN" || level == "SCAN";
  const ActionSchema& schema = SchemaOf(action, warning);
  record.severity = warning ? platform::SystemLogRecord::Severity::kWarning
                            : platform::SystemLogRecord::Severity::kInformation;
  record.event_id = schema.id;
  record.category = schema.log_category;
  record.message =
      action + (detail.empty() ? "" : ": " + detail) + (source.empty() ? "" : " (" + source + ")");
  auto add = [&](const char* name, const std::string& value) {
    if (name && !value.empty()) record.fields.emplace_back(name, value);
  };
  std::string lower;
  for (char c : level) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  add("event.action", action);
  add("event.kind", schema.alert || level == "BLOCK" ? "alert" : "event");
  add("event.category", schema.category ? schema.category : "");
  add("event.outcome", entry.value("success", true) ? "success" : "failure");
  add("event.id", Text(entry, "id"));
  add("event.code", Text(entry, "code"));
  add("log.level", lower);
  add(schema.source ? schema.source : "zuvo.source", source);
  add(schema.target ? schema.target : "zuvo.target", target);
  add("file.hash.sha256", Text(entry, "hash"));
  add("process.pid", Text(entry, "pid"));
  // A detection's label is the rule or model verdict that named it.
  if (action == "Virus Detected") add("rule.name", detail.substr(0, detail.find(';')));
  add("zuvo.detail", detail);
  return record;
}

}  // namespace zuvo
