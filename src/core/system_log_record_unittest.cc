#include "core/system_log_record.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zuvo {
namespace {

std::map<std::string, std::string> Fields(const platform::SystemLogRecord& r) {
  return {r.fields.begin(), r.fields.end()};
}

TEST(SystemLogRecordTest, EntriesCarryTheirEcsFields) {
  Json block = {{"id", "u-1"},         {"level", "BLOCK"},         {"action", "Process Block"},
                {"pid", 42},            {"source", "/d/eicar.com"}, {"target", "/usr/bin/bash"},
                {"hash", "ab12"},       {"detail", nullptr},        {"success", true}};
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
  EXPECT_EQ(f["process.pid"], "42");

  Json network = {{"level", "BLOCK"}, {"action", "Network Block"},
                  {"source", "/usr/bin/curl"}, {"target", "203.0.113.7"}};
  f = Fields(SystemLogRecordOf(network));
  EXPECT_EQ(f["process.executable"], "/usr/bin/curl");
  EXPECT_EQ(f["destination.address"], "203.0.113.7");

  Json detected = {{"level", "SCAN"}, {"action", "Virus Detected"}, {"source", "/x.exe"},
                   {"detail", "Eicar:WinPE/Unknown.100!yr; reasons: rule Eicar matched"}};
  r = SystemLogRecordOf(detected);
  EXPECT_EQ(r.severity, platform::SystemLogRecord::Severity::kInformation);
  f = Fields(r);
  EXPECT_EQ(f["rule.name"], "Eicar:WinPE/Unknown.100!yr");
  EXPECT_EQ(f["event.kind"], "alert");

  Json warn = {{"level", "WARN"}, {"action", "save_config"}, {"detail", "disk full"},
               {"success", false}};
  r = SystemLogRecordOf(warn);
  EXPECT_EQ(r.event_id, 9000u);
  f = Fields(r);
  EXPECT_EQ(f["event.kind"], "event");
  EXPECT_EQ(f["event.outcome"], "failure");
  EXPECT_EQ(r.message, "save_config: disk full");
}

}  // namespace
}  // namespace zuvo
