/*
 * Checks how a raw buffer of change notifications is parsed into records, and how an open watch
 * waits, reports and closes. Build lays records out as bytes for the table test, which compares
 * the return value and also what was read before a failure. The watch tests work on a temporary
 * folder: they open the watch first, write a file after that, and call Next until the name turns
 * up, since a single write may be told in more than one record.
 */
#include "platform/change_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/support/test_support.h"

namespace zuvo::platform {
namespace {

using ::testing::ElementsAreArray;

// Writes the low byte first, so 400 (0x190) becomes 90 01 00 00. The four bytes at `at` must exist
// already, since nothing here grows the vector.
void Put32(std::vector<uint8_t>* out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// One FILE_NOTIFY_INFORMATION record: the name as UTF-16 units, padded to
// four bytes. `next` of 0 ends the chain; kAuto points at the next record.
constexpr uint32_t kAuto = 0xFFFFFFFF;
struct RawRecord {
  uint32_t action;
  std::u16string name;
  uint32_t next = kAuto;
  // kAuto writes the true byte count of the name. Other values go out as they are while the whole
  // name is still written, so a case can claim too much or too little: 3 on "ab" covers one and a
  // half units.
  uint32_t length = kAuto;  // FileNameLength as written
};

std::vector<uint8_t> Build(const std::vector<RawRecord>& records) {
  std::vector<uint8_t> out;
  for (size_t r = 0; r < records.size(); ++r) {
    size_t start = out.size();
    size_t name_bytes = records[r].name.size() * 2;
    // Rounds header and name up to four bytes: "a.exe" has 10 name bytes, so 12 + 10 + 3 = 25, and
    // 25 / 4 * 4 gives 24. The resize fills the padding with zeros.
    size_t size = (12 + name_bytes + 3) / 4 * 4;
    out.resize(start + size);
    uint32_t next =
        records[r].next == kAuto ? (r + 1 < records.size() ? size : 0) : records[r].next;
    Put32(&out, start, next);
    Put32(&out, start + 4, records[r].action);
    Put32(&out, start + 8, records[r].length == kAuto ? name_bytes : records[r].length);
    for (size_t i = 0; i < records[r].name.size(); ++i) {
      out[start + 12 + 2 * i] = records[r].name[i] & 0xFF;
      out[start + 12 + 2 * i + 1] = records[r].name[i] >> 8;
    }
  }
  return out;
}

TEST(ParseChangeRecordsTest, Table) {
  // Has to be longer than kMaxChangeNameUnits, or the capped case would not show a cut.
  const std::u16string long_name(1500, u'a');
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    // Compared when `ok` is false too: records read before the broken place stay in the output.
    std::vector<ChangeRecord> records;
  };
  std::vector<uint8_t> cut = Build({{1, u"a.exe"}, {3, u"b.exe"}});
  // Each record takes 24 bytes. Dropping 4 of the 48 removes two bytes of padding and the last
  // character of the second name, which would end at byte 46 of a buffer that now has 44.
  cut.resize(cut.size() - 4);
  // A record named "abc" takes 20 bytes, so a `next` of 64 points past the buffer and one of 4
  // back into the record's own header. In the packed case the first `next` is 0x16, or 22, which
  // is 12 + 10 without rounding, so offsets need not be multiples of four.
  std::vector<Case> cases = {
      {"one record", Build({{1, u"a.exe"}}), true, {{1, "a.exe"}}},
      {"chain with every action",
       Build({{1, u"x\\new.exe"}, {2, u"gone"}, {3, u"m"}, {4, u"old"}, {5, u"renamed.dll"}}),
       true,
       {{1, "x\\new.exe"}, {2, "gone"}, {3, "m"}, {4, "old"}, {5, "renamed.dll"}}},
      {"non-ASCII and a surrogate pair",
       Build({{1, u"d\u00e9j\u00e0\U0001F600.exe"}}),
       true,
       {{1, "d\xc3\xa9j\xc3\xa0\xf0\x9f\x98\x80.exe"}}},
      {"a lone surrogate",
       Build({{1, std::u16string(u"a") + char16_t(0xD800) + u"b"}}),
       true,
       {{1,
         "a\xef\xbf\xbd"
         "b"}}},
      {"empty name", Build({{3, u""}}), true, {{3, ""}}},
      {"name capped", Build({{1, long_name}}), true, {{1, std::string(kMaxChangeNameUnits, 'a')}}},
      {"empty buffer", {}, false, {}},
      {"shorter than a header", std::vector<uint8_t>(11, 0), false, {}},
      {"name past the end", Build({{1, u"abc", 0, 400}}), false, {}},
      {"next past the end", Build({{1, u"abc", 64}}), false, {{1, "abc"}}},
      {"next inside the header", Build({{1, u"abc", 4}}), false, {{1, "abc"}}},
      {"packed without padding, as Wine gives them",
       {0x16, 0, 0, 0, 1, 0, 0, 0, 0x0a, 0, 0, 0, 'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0,
        0,    0, 0, 0, 3, 0, 0, 0, 0x0a, 0, 0, 0, 'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0},
       true,
       {{1, "a.txt"}, {3, "a.txt"}}},
      {"second record cut", cut, false, {{1, "a.exe"}}},
      {"odd length drops the half unit", Build({{1, u"ab", 0, 3}}), true, {{1, "a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ChangeRecord> out;
    EXPECT_EQ(ParseChangeRecords(c.bytes.data(), c.bytes.size(), &out), c.ok);
    EXPECT_THAT(out, ElementsAreArray(c.records));
  }
}

// The per-folder source (inotify on Linux), which every process may use.
std::unique_ptr<ChangeWatch> OpenPerFolderWatch(const std::string& folder) {
  ChangeWatchOptions options;
  options.allow_fanotify = false;
  return ChangeWatch::Open(folder, options);
}

TEST(ChangeWatchTest, CloseEndsAPendingWait) {
  zuvo::testing::TempDir dir;
  auto watch = OpenPerFolderWatch(dir.path());
  ASSERT_TRUE(watch);
  std::thread closer([&] {
    // The delay gives the main thread time to be inside Next, so that Close has a pending wait to
    // end.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    watch->Close();
  });
  std::vector<ChangeRecord> records;
  EXPECT_EQ(watch->Next(&records), ChangeWatch::Wait::kClosed);
  closer.join();
  // Closing lasts: a wait begun after it must return at once as well.
  EXPECT_EQ(watch->Next(&records), ChangeWatch::Wait::kClosed);
}

// A wait with a limit ends quiet when nothing changed, keeps the watch
// going, and a change written meanwhile comes with the next wait.
TEST(ChangeWatchTest, ALimitedWaitEndsQuietAndTheWatchGoesOn) {
  zuvo::testing::TempDir dir;
  auto watch = OpenPerFolderWatch(dir.path());
  ASSERT_TRUE(watch);
  std::vector<ChangeRecord> records;
  EXPECT_EQ(watch->Next(&records, std::chrono::milliseconds(30)), ChangeWatch::Wait::kQuiet);
  EXPECT_TRUE(records.empty());
  dir.WriteFile("late.txt", "x");
  bool seen = false;
  // Other records may come before the one looked for, so several waits are allowed, but each of
  // them must bring changes within its ten seconds.
  for (int i = 0; i < 20 && !seen; ++i) {
    ASSERT_EQ(watch->Next(&records, std::chrono::seconds(10)), ChangeWatch::Wait::kChanges);
    for (const auto& r : records) seen |= r.name == "late.txt";
  }
  EXPECT_TRUE(seen);
}

TEST(ChangeWatchTest, GivesWrittenFiles) {
  zuvo::testing::TempDir dir;
  auto watch = OpenPerFolderWatch(dir.path());
  ASSERT_TRUE(watch);
  dir.WriteFile("a.txt", "x");
  std::vector<ChangeRecord> records;
  for (int i = 0; i < 20; ++i) {
    // Looks before it waits, because this Next has no limit and could block once the file's
    // changes have all been given.
    if (std::find_if(records.begin(), records.end(),
                     [](const ChangeRecord& r) { return r.name == "a.txt"; }) != records.end()) {
      break;
    }
    ASSERT_EQ(watch->Next(&records), ChangeWatch::Wait::kChanges);
  }
  bool seen = false;
  for (const auto& r : records) seen |= r.name == "a.txt" && r.action != kChangeRemoved;
  EXPECT_TRUE(seen);
  // The text differs by platform, so only its presence is checked.
  EXPECT_FALSE(watch->source().empty());
}

}  // namespace
}  // namespace zuvo::platform
