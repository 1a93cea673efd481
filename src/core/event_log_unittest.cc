/*
 * Drives the event log against real files in a temporary folder and checks both what it holds in
 * memory and what reaches the disk. A restart is played by building another log on the same path
 * and calling Load. A crash is played by dropping a log that was never flushed, or by killing a
 * forked child. Most tests call FlushIfDirty by hand instead of starting the flush thread, so the
 * dirty flag and the file change only at known steps.
 */
#include "core/event_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/filesystem.h"
#include "tests/support/test_support.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zuvo {
namespace {

class EventLogTest : public ::testing::Test {
 protected:
  // Text that cannot be read becomes JSON null and broken text a discarded value, so a bad file
  // shows up as a failed comparison and not as an exception.
  Json FileJson() const {
    return Json::parse(platform::ReadFileText(file()).value_or("null"), nullptr, false);
  }
  std::string file() const { return dir_.Child("ZUVO/Report.json"); }

  testing::TempDir dir_;
  // Must stay below dir_: its initializer calls file(), which needs the folder object to be built
  // already.
  EventLog log_{file()};
};

TEST_F(EventLogTest, EntryHasEveryFieldInOrder) {
  log_.Write("BLOCK", "Process Block", {.pid = 12, .hash = "ab", .source = "C:\\x.exe"});
  Json e = log_.Entries()[0];
  std::vector<std::string> keys;
  // Json is an ordered map, so this walk gives the keys in the order Write listed them, which is
  // also their order in the file.
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "timestamp", "time_str", "level", "action",
                                            "detail", "code", "pid", "hash", "source", "target",
                                            "operate", "success"}));
  // A UUID as text is 32 hex digits and 4 hyphens.
  EXPECT_EQ(e["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(e["time_str"].get<std::string>().size(), 19u);
  EXPECT_EQ(e["pid"], 12);
  // A field left unset is written as null, not left out, so the key list stays the same for every
  // entry.
  EXPECT_TRUE(e["detail"].is_null());
  EXPECT_EQ(e["success"], true);
}

TEST_F(EventLogTest, CapKeepsNewestThousandAndFlushWritesThem) {
  // One more than kCap: the last write makes 1001 entries and drops n0 from the front.
  for (int i = 0; i < 1001; ++i) log_.Write("INFO", "n" + std::to_string(i));
  Json entries = log_.Entries();
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries.front()["action"], "n1");
  EXPECT_EQ(entries.back()["action"], "n1000");
  EXPECT_TRUE(log_.dirty());
  EXPECT_TRUE(log_.FlushIfDirty());  // makes the ZUVO folder too
  EXPECT_FALSE(log_.dirty());
  EXPECT_EQ(FileJson().size(), 1000u);
}

TEST_F(EventLogTest, LoadTakesALargeFileWholeAndTheNextEntryTrims) {
  Json big = Json::array();
  for (int i = 0; i < 1500; ++i) big.push_back({{"id", std::to_string(i)}, {"action", "x"}});
  platform::CreateDirectories(dir_.Child("ZUVO"));
  platform::WriteFileAtomic(file(), big.dump());
  log_.Load();
  EXPECT_EQ(log_.size(), 1500u);
  // Load applied no cap, so this write makes 1501 entries and its trimming loop has to drop 501,
  // not just one.
  log_.Write("INFO", "new");
  EXPECT_EQ(log_.size(), 1000u);
}

TEST_F(EventLogTest, EntriesWrittenBeforeTheLoadFollowTheFilesEntries) {
  // As at start-up: the configuration load warns before the log loads.
  log_.Write("WARN", "load_config", {.detail = "broken"});
  log_.Load();  // no file: unchanged
  EXPECT_EQ(log_.size(), 1u);
  platform::CreateDirectories(dir_.Child("ZUVO"));
  platform::WriteFileAtomic(file(),
                            R"([{"id": "1", "action": "old"}, {"id": "2", "action": "older"}])");
  log_.Load();
  Json entries = log_.Entries();
  // Three and not four: the early warning is in the journal as well as in memory, and the fold
  // skips an id it already knows.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["action"], "old");
  EXPECT_EQ(entries[1]["action"], "older");
  EXPECT_EQ(entries[2]["action"], "load_config");
  EXPECT_TRUE(log_.FlushIfDirty());
  EXPECT_EQ(FileJson().size(), 3u);
}

// An unreadable Report.json is kept aside, never overwritten by the next
// flush; the entries written before the load stay and a warning tells where
// the file went.
TEST_F(EventLogTest, UnreadableFileIsKeptAsideWithAWarning) {
  // Each content fails at a different check: the parser, Load's own array test (a map is valid
  // JSON), the depth limit of 64, and the size limit. The last is a well-formed array of
  // kMaxFileBytes + 4 bytes, so only its size can refuse it.
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"broken", "{broken"},
      {"a map", "{}"},
      {"30,000 levels deep", std::string(30000, '[') + std::string(30000, ']')},
      {"over the size limit", "[\"" + std::string(EventLog::kMaxFileBytes, 'a') + "\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::string report = dir.Child("Report.json");
    EventLog log(report);
    log.Write("WARN", "load_config", {.detail = "broken"});
    dir.WriteFile("Report.json", c.content);
    dir.WriteFile("Report.json.tmp-999", "[");  // an interrupted flush
    log.Load();
    EXPECT_FALSE(platform::PathExists(dir.Child("Report.json.tmp-999")));
    // The path stays empty after Load: the journal holds only the warning already listed, so
    // nothing is folded in and no new file is written until the flush below.
    EXPECT_FALSE(platform::PathExists(report));
    std::string kept;
    // The kept file's name ends in a time, so it has to be searched for by its prefix.
    for (const auto& entry : std::filesystem::directory_iterator(platform::ToFsPath(dir.path()))) {
      std::string name = platform::FromFsPath(entry.path().filename());
      if (name.rfind("Report.json.corrupt-", 0) == 0) kept = name;
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(platform::ReadFileText(dir.Child(kept)), c.content);
    Json entries = log.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["action"], "load_config");
    EXPECT_EQ(entries[1]["level"], "WARN");
    EXPECT_EQ(entries[1]["action"], "load_logs");
    EXPECT_NE(entries[1]["detail"].get<std::string>().find(kept), std::string::npos);
    EXPECT_TRUE(log.FlushIfDirty());
    EXPECT_EQ(platform::ReadFileText(dir.Child(kept)), c.content);
#if !defined(_WIN32)
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(platform::ToFsPath(report)).permissions() & perms::all,
              perms(0600));
#endif
  }
}

std::vector<std::string> Actions(const Json& entries) {
  std::vector<std::string> actions;
  for (const Json& e : entries) actions.push_back(e.value("action", ""));
  return actions;
}

// Blocks and warnings written by a run that never flushed come back at the
// next start, once, and not after they were cleared; INFO may be lost.
TEST_F(EventLogTest, BlocksAndWarningsOfARunThatNeverFlushedAreFoldedInOnce) {
  {
    // Leaving this scope writes nothing to Report.json; only the journal survives, and INFO
    // entries never go there.
    EventLog crashed(file());
    crashed.Write("BLOCK", "Process Block", {.source = "/bad"});
    crashed.Write("INFO", "Clean Junk");
    crashed.Write("WARN", "Scan Engine", {.detail = "unreadable"});
  }
  EventLog next(file());
  next.Load();
  EXPECT_EQ(Actions(next.Entries()), (std::vector<std::string>{"Process Block", "Scan Engine"}));
  // Read without a flush: Load itself writes the file once it has folded journal entries in, and
  // only then drops the journal.
  EXPECT_EQ(Actions(FileJson()), (std::vector<std::string>{"Process Block", "Scan Engine"}));
  next.Write("WARN", "load_config");
  ASSERT_TRUE(next.FlushIfDirty());

  EventLog again(file());
  again.Load();
  EXPECT_EQ(again.size(), 3u);
  again.Clear(std::nullopt);
  EventLog after_clear(file());
  after_clear.Load();
  EXPECT_EQ(after_clear.size(), 0u);
}

#if !defined(_WIN32)
// A process killed right after its Write returned: the BLOCK entry is in
// Report.json at the next start.
TEST_F(EventLogTest, ABlockIsOnDiskRightAfterAKill9) {
  platform::CreateDirectories(dir_.Child("ZUVO"));
  platform::WriteFileAtomic(file(), R"([{"id": "1", "action": "earlier"}])");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child must never return from this block, or it would run the rest of the test as a second
  // process; it waits in pause for the kill.
  if (pid == 0) {
    EventLog log(file());
    log.Load();
    log.StartFlushing();  // every 5 s: never reached before the kill
    log.Write("BLOCK", "Driver Block", {.code = 2001, .source = "/usr/bin/x"});
    (void)!::write(ready[1], "k", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the child's byte arrives, which is sent after Write returned, so the kill cannot
  // come too early.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  EventLog next(file());
  next.Load();
  EXPECT_EQ(Actions(FileJson()), (std::vector<std::string>{"earlier", "Driver Block"}));
  EXPECT_EQ(FileJson()[1]["code"], 2001);
}
#endif

TEST_F(EventLogTest, FailedFlushKeepsDirtyAndRetries) {
  testing::TempDir other;
  std::string blocker = other.WriteFile("file", "x");
  EventLog log(blocker + "/ZUVO/Report.json");  // a file where a folder must be
  // INFO skips the journal, so the flush is the only disk write tried here.
  log.Write("INFO", "a");
  EXPECT_FALSE(log.FlushIfDirty());
  EXPECT_TRUE(log.dirty());
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(EventLogTest, ClearByIdsAndClearAll) {
  log_.Write("INFO", "a");
  log_.Write("INFO", "b");
  log_.Write("INFO", "c");
  std::string b = log_.Entries()[1]["id"];
  // An empty list is not the same as no list: it removes nothing but still rewrites the file,
  // while nullopt clears everything.
  log_.Clear(std::vector<std::string>{});
  EXPECT_EQ(FileJson().size(), 3u);  // rewritten at once
  log_.Clear(std::vector<std::string>{b});
  EXPECT_EQ(log_.size(), 2u);
  EXPECT_EQ(FileJson().size(), 2u);
  log_.Clear(std::nullopt);
  EXPECT_FALSE(platform::PathExists(file()));
  // Still dirty from the writes: the next flush writes an empty array.
  EXPECT_TRUE(log_.FlushIfDirty());
  EXPECT_EQ(FileJson(), Json::array());
}

TEST_F(EventLogTest, ExportSelectsByIdInLogOrder) {
  log_.Write("INFO", "a");
  log_.Write("INFO", "b");
  Json entries = log_.Entries();
  std::string out = dir_.Child("export.json");
  // The ids are given newest first, yet "a" comes out first, because the export walks the entries
  // and uses the ids only as a filter.
  ASSERT_TRUE(log_.ExportTo(out, std::vector<std::string>{entries[1]["id"], entries[0]["id"]}));
  Json exported = Json::parse(*platform::ReadFileText(out));
  ASSERT_EQ(exported.size(), 2u);
  EXPECT_EQ(exported[0]["action"], "a");
  // No match is still a success, and the empty array replaces the earlier export.
  ASSERT_TRUE(log_.ExportTo(out, std::vector<std::string>{"nothing"}));
  EXPECT_EQ(Json::parse(*platform::ReadFileText(out)), Json::array());
}

TEST_F(EventLogTest, PushesEachEntryAndNotifiesOnlyBlocks) {
  std::vector<PageEvent> events;
  int notified = 0;
  // Called while the log's mutex is held, so this callback must not call back into log_.
  log_.SetPagePush([&](PageEvent e) { events.push_back(std::move(e)); });
  log_.SetBlockNotify([&](const Json&) { ++notified; });
  log_.Write("INFO", "a");
  log_.Write("BLOCK", "File Block");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].hook, "updateLogs");
  ASSERT_EQ(events[0].args.size(), 1u);
  EXPECT_EQ(events[0].args[0]["action"], "a");
  EXPECT_EQ(notified, 1);
}

TEST_F(EventLogTest, ConcurrentWritersFlushAndReaders) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) log_.Write("INFO", "x");
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      log_.FlushIfDirty();
      (void)log_.Entries();
    }
  });
  for (auto& th : threads) th.join();
  // 4 x 300 = 1200 writes, of which the cap leaves 1000.
  EXPECT_EQ(log_.size(), 1000u);
  // The reader thread's 20 passes may all end before the last write, so the file is certain to
  // hold the final list only after this flush.
  EXPECT_TRUE(log_.FlushIfDirty());
  EXPECT_EQ(FileJson().size(), 1000u);
}

}  // namespace
}  // namespace zuvo
