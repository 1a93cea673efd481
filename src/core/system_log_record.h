// An event-log entry as the system's log gets it: its fields under their
// Elastic Common Schema names, so a collector maps them without a parser of
// its own, and an event id per action.
#ifndef ZUVO_CORE_SYSTEM_LOG_RECORD_H_
#define ZUVO_CORE_SYSTEM_LOG_RECORD_H_

#include "core/json.h"
#include "platform/system_log.h"

namespace zuvo {

platform::SystemLogRecord SystemLogRecordOf(const Json& entry);

}  // namespace zuvo

#endif  // ZUVO_CORE_SYSTEM_LOG_RECORD_H_
