// When the program scans by itself: a smart or full scan daily or weekly at
// a local time of day, stored in Config.json under `scan_schedule` as
// {"kind": "off" | "smart" | "full", "every": "daily" | "weekly",
//  "day": 0 (Sunday) to 6, "time": "HH:MM"}.
#ifndef ZUVO_CORE_SCAN_SCHEDULE_H_
#define ZUVO_CORE_SCAN_SCHEDULE_H_

#include <optional>
#include <string>

#include "core/json.h"

namespace zuvo {

struct ScanSchedule {
  std::string kind = "off";  // "off", "smart" or "full"
  bool weekly = false;
  int day = 1;  // weekly only: 0 Sunday to 6 Saturday
  int hour = 12;
  int minute = 0;
};

// The stored default: off, daily at 12:00, Monday when made weekly.
Json DefaultScanSchedule();

// The schedule a stored value describes; nothing when it is not one (an
// unknown kind, a day outside 0-6, a time that is not "HH:MM" of a real
// time, a key missing or of another type).
std::optional<ScanSchedule> ParseScanSchedule(const Json& value);

// The first scheduled moment strictly after `after` (seconds since the
// epoch), reckoned in local time, so a daily run stays at its hour across
// changes of daylight saving time. Nothing when the schedule is off.
std::optional<double> NextScheduledRun(const ScanSchedule& schedule, double after);

}  // namespace zuvo

#endif  // ZUVO_CORE_SCAN_SCHEDULE_H_
