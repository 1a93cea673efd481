/*
 * Turns a stored schedule into checked fields and finds its next moment in local time.
 * ParseScanSchedule refuses a value as a whole instead of repairing parts of it, so a parsed
 * schedule has its day and time in range. NextScheduledRun then tries one calendar day after
 * another and leaves month ends and clock changes to mktime. It holds one mutex throughout,
 * because the C time functions share state.
 */
#include "core/scan_schedule.h"

#include <cmath>
#include <ctime>
#include <mutex>

namespace zuvo {
namespace {

// std::localtime shares one buffer; std::mktime reads the time zone.
std::mutex& TimeMutex() {
  static std::mutex mutex;
  return mutex;
}

// "9:30" fails on its length and "24:00" on the hour. The outputs may already be written when this
// gives false.
bool ParseTime(const std::string& text, int* hour, int* minute) {
  if (text.size() != 5 || text[2] != ':') return false;
  for (size_t i : {0u, 1u, 3u, 4u}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  *hour = (text[0] - '0') * 10 + (text[1] - '0');
  *minute = (text[3] - '0') * 10 + (text[4] - '0');
  return *hour < 24 && *minute < 60;
}

}  // namespace

Json DefaultScanSchedule() {
  return Json{{"kind", "off"}, {"every", "daily"}, {"day", 1}, {"time", "12:00"}};
}

std::optional<ScanSchedule> ParseScanSchedule(const Json& value) {
  // With exactly four keys here and all four known ones found below, no unknown key can be
  // present.
  if (!value.is_object() || value.size() != 4) return std::nullopt;
  // The pointer leads into `value` itself, so it holds only as long as `value` does.
  auto text = [&](const char* key) -> const std::string* {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* kind = text("kind");
  const std::string* every = text("every");
  const std::string* time = text("time");
  auto day = value.find("day");
  if (!kind || !every || !time || day == value.end() || !day->is_number_integer()) {
    return std::nullopt;
  }
  ScanSchedule schedule;
  if (*kind != "off" && *kind != "smart" && *kind != "full") return std::nullopt;
  if (*every != "daily" && *every != "weekly") return std::nullopt;
  if (day->get<int64_t>() < 0 || day->get<int64_t>() > 6) return std::nullopt;
  if (!ParseTime(*time, &schedule.hour, &schedule.minute)) return std::nullopt;
  schedule.kind = *kind;
  schedule.weekly = *every == "weekly";
  schedule.day = static_cast<int>(day->get<int64_t>());
  return schedule;
}

std::optional<double> NextScheduledRun(const ScanSchedule& schedule, double after) {
  if (schedule.kind == "off") return std::nullopt;
  std::time_t start = static_cast<std::time_t>(std::floor(after));
  std::lock_guard lock(TimeMutex());
  const std::tm* now = std::localtime(&start);
  if (!now) return std::nullopt;
  // A copy, so the loop does not depend on localtime's shared buffer.
  const std::tm today = *now;
  // Today and the next seven days hold every daily and weekly moment.
  for (int offset = 0; offset <= 8; ++offset) {
    std::tm candidate = today;
    // The day may run past the month's end: January 30 plus 3 is day 33, which mktime turns into
    // February 2.
    candidate.tm_mday += offset;
    candidate.tm_hour = schedule.hour;
    candidate.tm_min = schedule.minute;
    candidate.tm_sec = 0;
    candidate.tm_isdst = -1;  // as the day's own rules say
    std::time_t moment = std::mktime(&candidate);
    if (moment == static_cast<std::time_t>(-1)) continue;
    // Has to come after mktime, which sets tm_wday for the new date.
    if (schedule.weekly && candidate.tm_wday != schedule.day) continue;
    // For a weekly Monday 12:00 asked at exactly that moment, offset 0 is refused and offset 7
    // taken, so a run does not give itself again.
    if (static_cast<double>(moment) > after) return static_cast<double>(moment);
  }
  return std::nullopt;
}

}  // namespace zuvo
