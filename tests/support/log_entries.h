// The entries of an event log written for one action, oldest first.
#ifndef ZUVO_TESTS_SUPPORT_LOG_ENTRIES_H_
#define ZUVO_TESTS_SUPPORT_LOG_ENTRIES_H_

#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/json.h"

namespace zuvo::testing {

inline std::vector<Json> LogEntries(const EventLog& log, const std::string& action) {
  std::vector<Json> found;
  for (const Json& e : log.Entries()) {
    if (e.value("action", "") == action) found.push_back(e);
  }
  return found;
}

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_LOG_ENTRIES_H_
