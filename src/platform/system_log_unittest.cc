#include "platform/system_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/test_support.h"

#if !defined(_WIN32)
#include "tests/support/bound_datagram_socket.h"
#endif

namespace zuvo::platform {
namespace {

SystemLogRecord Block() {
  SystemLogRecord r;
  r.severity = SystemLogRecord::Severity::kWarning;
  r.message = "Process Block (/tmp/x \"y\")";
  r.event_id = 3000;
  r.fields = {{"event.action", "Process Block"}, {"file.path", "/tmp/x \"y]\\"}};
  return r;
}

TEST(SystemLogTest, RecordsInTheFormsTheCollectorsRead) {
  EXPECT_EQ(Rfc5424Line(Block(), "zuvo", "host", "2027-01-03T21:00:00.000000Z", 42),
            "<12>1 2027-01-03T21:00:00.000000Z host zuvo 42 3000 [zuvo@32473 "
            "event.action=\"Process Block\" file.path=\"/tmp/x \\\"y\\]\\\\\"] "
            "Process Block (/tmp/x \"y\")");
  std::string datagram = JournalDatagram(Block(), "zuvo");
  EXPECT_NE(datagram.find("PRIORITY=4\n"), std::string::npos);
  EXPECT_NE(datagram.find("SYSLOG_IDENTIFIER=zuvo\n"), std::string::npos);
  EXPECT_NE(datagram.find("EVENT_ACTION=Process Block\n"), std::string::npos);
  EXPECT_NE(datagram.find("FILE_PATH=/tmp/x \"y]\\\n"), std::string::npos);
  // A value with a line break goes in journald's binary form.
  SystemLogRecord multi;
  multi.message = "a\nb";
  std::string binary = JournalDatagram(multi, "zuvo");
  EXPECT_EQ(binary.rfind(std::string("MESSAGE\n") + '\3' + std::string(7, '\0') + "a\nb\n", 0), 0u);
  // The Windows event's one string: JSON, line breaks and control bytes
  // escaped, UTF-8 as it is.
  SystemLogRecord odd = Block();
  odd.message = "a\nb\t\x01 Datei_\xc3\xa4";
  EXPECT_EQ(EventLogText(odd),
            "{\"message\":\"a\\nb\\t\\u0001 Datei_\xc3\xa4\","
            "\"event.action\":\"Process Block\",\"file.path\":\"/tmp/x \\\"y]\\\\\"}");
}

#if defined(_WIN32)
// The Event Log under the program's source takes a record and says so; one
// over the Event Log's string limit is refused, not claimed as written.
TEST(SystemLogTest, EventLogSaysWhatItTook) {
  std::unique_ptr<SystemLog> log = OpenSystemLog();
  ASSERT_TRUE(log);
  EXPECT_EQ(log->kind(), "eventlog");
  EXPECT_TRUE(log->Send(Block()));
  SystemLogRecord huge = Block();
  huge.message.assign(31839, 'x');
  EXPECT_FALSE(log->Send(huge));
}
#endif

#if !defined(_WIN32)
TEST(SystemLogTest, JournaldWhenItRunsOtherwiseSyslog) {
  testing::TempDir dir;
  {
    testing::BoundDatagramSocket journal(dir.Child("journal"));
    ASSERT_TRUE(journal.bound());
    testing::ScopedEnv j("ZUVO_TEST_JOURNAL_SOCKET", dir.Child("journal"));
    testing::ScopedEnv s("ZUVO_TEST_SYSLOG_SOCKET", dir.Child("syslog"));
    auto log = OpenSystemLog();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->kind(), "journald");
    EXPECT_TRUE(log->Send(Block()));
    EXPECT_NE(journal.Receive().find("EVENT_ACTION=Process Block\n"), std::string::npos);
  }
  testing::BoundDatagramSocket syslog(dir.Child("syslog"));
  ASSERT_TRUE(syslog.bound());
  testing::ScopedEnv j("ZUVO_TEST_JOURNAL_SOCKET", dir.Child("journal"));  // gone now
  testing::ScopedEnv s("ZUVO_TEST_SYSLOG_SOCKET", dir.Child("syslog"));
  auto log = OpenSystemLog();
  ASSERT_TRUE(log);
  EXPECT_EQ(log->kind(), "syslog");
  EXPECT_TRUE(log->Send(Block()));
  std::string line = syslog.Receive();
  EXPECT_EQ(line.rfind("<12>1 ", 0), 0u) << line;
  EXPECT_NE(line.find("[zuvo@32473 event.action=\"Process Block\""), std::string::npos) << line;
}
#endif

}  // namespace
}  // namespace zuvo::platform
