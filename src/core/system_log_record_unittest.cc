/*
 * Checks how log entries become system log records. The first test follows whole entries into
 * their named fields and message; the second runs a table of level and action pairs through the
 * event id, category and severity. Both depend on the rows of the event table, so a changed row
 * there needs its expectation changed here.
 */
#include "core/system_log_record.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zuvo {
namespace {

// Gives lookup by name. A field the record lacks reads as "" through `operator[]`, and if a name
// occurred twice the first value would be kept.
std::map<std::string, std::string> Fields(const platform::SystemLogRecord& r) {
  return {r.fields.begin(), r.fields.end()};
}

TEST(SystemLogRecordTest, EntriesCarryTheirEcsFields) {
  // The null detail reads as empty text, so it adds neither a field nor a ": " part to the
  // message.
  Json block = {{"id", "u-1"},    {"level", "BLOCK"},         {"action", "Process Block"},
                {"pid", 42},      {"source", "/d/eicar.com"}, {"target", "/usr/bin/bash"},
                {"hash", "ab12"}, {"detail", nullptr},        {"success", true}};
  platform::SystemLogRecord r = SystemLogRecordOf(block);
  EXPECT_EQ(r.severity, platform::SystemLogRecord::Severity::kWarning);
  EXPECT_EQ(r.event_id, 3000u);
  auto f = Fields(r);
  EXPECT_EQ(f["event.action"], "Process Block");
  EXPECT_EQ(f["event.kind"], "alert");
  EXPECT_EQ(f["event.category"], "malware");
  EXPECT_EQ(f["event.outcome"], "success");
  EXPECT_EQ(f["file.path"], "/d/eicar.com");
  EXPECT_EQ(f["process.executable"], "/usr/bin/bash");
  EXPECT_EQ(f["file.hash.sha256"], "ab12");
  // The entry holds the number 42; a value that is not a string is written as compact JSON, which
  // gives the text "42".
  EXPECT_EQ(f["process.pid"], "42");

  // The same keys land under other names here: the source of a network block is the process, while
  // that of the process block above is the file. The action's row decides.
  Json network = {{"level", "BLOCK"},
                  {"action", "Network Block"},
                  {"source", "/usr/bin/curl"},
                  {"target", "203.0.113.7"}};
  f = Fields(SystemLogRecordOf(network));
  EXPECT_EQ(f["process.executable"], "/usr/bin/curl");
  EXPECT_EQ(f["destination.address"], "203.0.113.7");

  Json detected = {{"level", "SCAN"},
                   {"action", "Virus Detected"},
                   {"source", "/x.exe"},
                   {"detail", "Eicar:WinPE/Unknown.100!yr; reasons: rule Eicar matched"}};
  r = SystemLogRecordOf(detected);
  EXPECT_EQ(r.severity, platform::SystemLogRecord::Severity::kWarning);
  f = Fields(r);
  // The label is the detail up to its first ";", so the reasons after it stay out.
  EXPECT_EQ(f["rule.name"], "Eicar:WinPE/Unknown.100!yr");
  EXPECT_EQ(f["event.kind"], "alert");

  Json warn = {
      {"level", "WARN"}, {"action", "save_config"}, {"detail", "disk full"}, {"success", false}};
  r = SystemLogRecordOf(warn);
  EXPECT_EQ(r.event_id, 9003u);  // its own id, not the catch-all
  f = Fields(r);
  // A WARN level alone makes no alert; that takes the BLOCK level or a row marked as one.
  EXPECT_EQ(f["event.kind"], "event");
  EXPECT_EQ(f["event.outcome"], "failure");
  // With no source in the entry, the message ends without a bracketed part.
  EXPECT_EQ(r.message, "save_config: disk full");
}

// Each action its own event id and task category; what the table does not
// name falls to the catch-all of its severity, with its paths kept.
TEST(SystemLogRecordTest, EventIdsAndCategoriesPerAction) {
  using Severity = platform::SystemLogRecord::Severity;
  struct Case {
    const char* level;
    const char* action;
    unsigned id, category;
    Severity severity;
  } cases[] = {
      {"INFO", "Config Update", 1000, 2, Severity::kInformation},
      {"WARN", "Feature Start", 1001, 2, Severity::kWarning},
      {"SCAN", "Virus Delete", 2003, 3, Severity::kWarning},
      {"INFO", "Virus Delete", 2003, 3, Severity::kInformation},
      {"BLOCK", "Network Block", 3003, 4, Severity::kWarning},
      {"INFO", "Clean Junk", 4000, 5, Severity::kInformation},
      {"WARN", "load_policy", 9004, 2, Severity::kWarning},
      {"WARN", "kill_process", 9030, 5, Severity::kWarning},
      {"WARN", "some_new_operation", 9000, 1, Severity::kWarning},
      {"INFO", "Something New", 1999, 1, Severity::kInformation},
      {"INFO", "", 1999, 1, Severity::kInformation},
  };
  // The id follows the action and the severity follows the level: "Virus Delete" is 2003 both as
  // SCAN and as INFO, but a warning only as SCAN. An unnamed action takes its id from the
  // severity, 9000 for a warning and 1999 otherwise.
  for (const Case& c : cases) {
    Json entry = {{"level", c.level}, {"action", c.action}, {"source", "/s"}, {"target", "/t"}};
    platform::SystemLogRecord r = SystemLogRecordOf(entry);
    EXPECT_EQ(r.event_id, c.id) << c.level << " " << c.action;
    EXPECT_EQ(r.category, c.category) << c.action;
    EXPECT_EQ(r.severity, c.severity) << c.level << " " << c.action;
  }
  auto f = Fields(SystemLogRecordOf(
      {{"level", "WARN"}, {"action", "lock_file"}, {"source", "C:\\q.exe"}, {"target", "x"}}));
  // These are the names used when a row gives no ECS field for the path.
  EXPECT_EQ(f["zuvo.source"], "C:\\q.exe");
  EXPECT_EQ(f["zuvo.target"], "x");
  EXPECT_EQ(f["event.category"], "file");
}

}  // namespace
}  // namespace zuvo
