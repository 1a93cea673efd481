/*
 * Checks the schedule parser, the next-run calculation and ScheduledScans under a clock the tests
 * set by hand. The first two are called directly with fixed local moments. The fixture hands
 * ScheduledScans callbacks that read and write its own fields, so a test moves the time, calls
 * Tick and looks at the started kinds and the log. Only the last test starts the real thread.
 */
#include "scan/scheduled_scans.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "core/scan_schedule.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

// A local moment as seconds since the epoch: the tests read in local time,
// as the schedule does, whatever the machine's zone.
double Local(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // A negative value lets mktime work out whether daylight saving applies; a fixed 0 would shift
  // summer moments by an hour in zones that use it.
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

Json Schedule(const char* kind, const char* every, int day, const char* time) {
  return Json{{"kind", kind}, {"every", every}, {"day", day}, {"time", time}};
}

TEST(ScanScheduleTest, OnlyWholeSchedulesAreAccepted) {
  EXPECT_TRUE(ParseScanSchedule(DefaultScanSchedule()));
  EXPECT_EQ(ParseScanSchedule(DefaultScanSchedule())->kind, "off");
  // Day 6 and 23:59 are the upper ends of their ranges; the list below tries 7, 24:00 and 12:60,
  // one step past each.
  auto weekly = ParseScanSchedule(Schedule("full", "weekly", 6, "23:59"));
  ASSERT_TRUE(weekly);
  EXPECT_TRUE(weekly->weekly);
  EXPECT_EQ(weekly->day, 6);
  EXPECT_EQ(weekly->hour, 23);
  EXPECT_EQ(weekly->minute, 59);
  Json with_extra = DefaultScanSchedule();
  with_extra["x"] = 1;
  Json missing = DefaultScanSchedule();
  missing.erase("day");
  // Apart from ranges, these cover unknown words, an hour without its leading zero, a letter in
  // the minutes, a day given as text, an extra key, a missing key and values that are not objects.
  for (const Json& bad :
       {Schedule("quick", "daily", 1, "12:00"), Schedule("smart", "hourly", 1, "12:00"),
        Schedule("smart", "weekly", 7, "12:00"), Schedule("smart", "weekly", -1, "12:00"),
        Schedule("smart", "daily", 1, "24:00"), Schedule("smart", "daily", 1, "12:60"),
        Schedule("smart", "daily", 1, "9:00"), Schedule("smart", "daily", 1, "12:0a"),
        Json{{"kind", "smart"}, {"every", "daily"}, {"day", "1"}, {"time", "12:00"}}, with_extra,
        missing, Json("smart"), Json()}) {
    EXPECT_FALSE(ParseScanSchedule(bad)) << bad.dump();
  }
}

TEST(ScanScheduleTest, NextRunIsTheNextLocalMomentOfTheRightDay) {
  auto daily = *ParseScanSchedule(Schedule("smart", "daily", 0, "02:30"));
  EXPECT_EQ(NextScheduledRun(daily, Local(2026, 3, 10, 1, 0)), Local(2026, 3, 10, 2, 30));
  // Strictly after: the moment itself has had its run.
  EXPECT_EQ(NextScheduledRun(daily, Local(2026, 3, 10, 2, 30)), Local(2026, 3, 11, 2, 30));
  // At 03:00 the run of 31 December has passed, so the next one crosses both month and year.
  EXPECT_EQ(NextScheduledRun(daily, Local(2026, 12, 31, 3, 0)), Local(2027, 1, 1, 2, 30));
  // 2026-03-10 is a Tuesday: Monday's run is six days on, Tuesday's today.
  auto monday = *ParseScanSchedule(Schedule("full", "weekly", 1, "09:00"));
  EXPECT_EQ(NextScheduledRun(monday, Local(2026, 3, 10, 8, 0)), Local(2026, 3, 16, 9, 0));
  auto tuesday = *ParseScanSchedule(Schedule("full", "weekly", 2, "09:00"));
  EXPECT_EQ(NextScheduledRun(tuesday, Local(2026, 3, 10, 8, 0)), Local(2026, 3, 10, 9, 0));
  // One minute too late for today's 09:00, so the result is a full week on, from the 10th to the
  // 17th.
  EXPECT_EQ(NextScheduledRun(tuesday, Local(2026, 3, 10, 9, 1)), Local(2026, 3, 17, 9, 0));
  EXPECT_FALSE(
      NextScheduledRun(*ParseScanSchedule(DefaultScanSchedule()), Local(2026, 3, 10, 8, 0)));
}

class ScheduledScansTest : public ::testing::Test {
 protected:
  // The object can be neither copied nor moved, so it is returned as a temporary built directly in
  // the caller's variable. Its callbacks capture the fixture, so changes to the fields show at the
  // next Tick.
  ScheduledScans Make() {
    return ScheduledScans(log_,
                          {.read_schedule = [this] { return schedule_; },
                           .scan_running = [this] { return running_; },
                           .start = [this](const std::string& kind) { started_.push_back(kind); },
                           .clock = [this] { return now_; }});
  }
  size_t Entries(const std::string& level) {
    size_t n = 0;
    for (const Json& e : log_.Entries())
      n += e["action"] == "Scheduled Scan" && e["level"] == level;
    return n;
  }

  testing::TempDir dir_;
  EventLog log_{dir_.Child("Report.json")};
  Json schedule_ = Schedule("smart", "daily", 0, "02:30");
  bool running_ = false;
  // Make must run while this still holds: the constructor takes it as the previous look, 90
  // minutes before the 02:30 run.
  double now_ = Local(2026, 3, 10, 1, 0);
  std::vector<std::string> started_;
};

TEST_F(ScheduledScansTest, AScanStartsOnceWhenItsMomentHasPassed) {
  auto scans = Make();
  now_ = Local(2026, 3, 10, 2, 29);
  EXPECT_FALSE(scans.Tick());
  now_ = Local(2026, 3, 10, 2, 30);
  EXPECT_TRUE(scans.Tick());
  // The previous look is now 02:30:00 itself, and the next moment strictly after it is tomorrow's.
  now_ += 20;
  EXPECT_FALSE(scans.Tick()) << "one moment, one run";
  EXPECT_EQ(started_, std::vector<std::string>{"smart"});
  EXPECT_EQ(Entries("INFO"), 1u);
  EXPECT_EQ(log_.Entries().back()["detail"], "smart");

  // Asleep over two moments: one run when it wakes, not two.
  now_ = Local(2026, 3, 12, 7, 0);
  // From the look at 02:30:20 on the 10th, the next moment is 02:30 on the 11th, already past. The
  // look then jumps to 07:00 on the 12th, beyond the second moment too.
  EXPECT_TRUE(scans.Tick());
  EXPECT_EQ(started_.size(), 2u);
}

TEST_F(ScheduledScansTest, ARunningScanOrASwitchedOffScheduleStartsNothing) {
  auto scans = Make();
  running_ = true;
  now_ = Local(2026, 3, 10, 3, 0);
  EXPECT_FALSE(scans.Tick());
  EXPECT_EQ(Entries("WARN"), 1u);
  running_ = false;
  // The look at 03:00 already moved past 02:30, so the next moment is on the 11th.
  now_ = Local(2026, 3, 10, 4, 0);
  EXPECT_FALSE(scans.Tick()) << "a skipped run is not made up";

  schedule_ = DefaultScanSchedule();
  // The old daily schedule would be due here, so the false result comes from the schedule being
  // off.
  now_ = Local(2026, 3, 11, 4, 0);
  EXPECT_FALSE(scans.Tick());
  schedule_ = Json("not a schedule");
  now_ = Local(2026, 3, 12, 4, 0);
  EXPECT_FALSE(scans.Tick());
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(Entries("INFO"), 0u);
}

TEST_F(ScheduledScansTest, TheThreadStopsPromptly) {
  auto scans = Make();
  // With an hour between looks, a Stop that failed to wake the thread would hang the test.
  scans.Start(std::chrono::hours(1));
  scans.Stop();  // returns without waiting out the hour
  scans.Stop();
  EXPECT_TRUE(started_.empty());
}

}  // namespace
}  // namespace zuvo
