/*
 * Checks the process, socket and traffic views against real child processes that the tests start
 * themselves, so the expected pid, image, port and memory are known. The fixture supplies a
 * temporary folder, an event log and a maker of views, which takes the path to treat as the
 * program's own file and, where time matters, a faked clock. What a child does after its start is
 * awaited by polling with WaitUntil before it is checked.
 */
#include "tools/process_views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"
#include "platform/tcp_table.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace zuvo::tools {
namespace {

using zuvo::testing::SpawnedProcess;
using zuvo::testing::TestChildProgram;
using zuvo::testing::WaitUntil;

class ProcessViewsTest : public ::testing::Test {
 protected:
  // file_zuvo decides which processes count as the program's own: a test passes the child
  // program's path to have its children protected, or a path nothing runs from to leave them open
  // to killing.
  ProcessViews MakeViews(std::string file_zuvo, ProcessViews::Clock clock = nullptr) {
    return ProcessViews(log_, std::move(file_zuvo), std::move(clock));
  }

  // Must stay above log_: members are built in the order of declaration, and log_ takes its path
  // from dir_.
  zuvo::testing::TempDir dir_;
  EventLog log_{dir_.Child("Report.json")};
};

TEST_F(ProcessViewsTest, ProcessListNamesAChildAndItsImage) {
  auto child = SpawnedProcess::Start(TestChildProgram(), {"sleep"});
  ASSERT_TRUE(child);
  auto list = get_process_list();
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const ProcessRecord& r) { return r.pid == child->pid(); });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->name, BaseName(TestChildProgram()));
  EXPECT_TRUE(PathEqual(it->path, TestChildProgram())) << it->path;
  for (const ProcessRecord& r : list) {
    EXPECT_TRUE(r.path == kNoPath || platform::PathExists(r.path)) << r.path;
    if (IsSystemPid(r.pid)) {
      EXPECT_EQ(r.path, kNoPath);
    }
  }
  EXPECT_TRUE(get_process_list_pids().count(child->pid()));
  EXPECT_EQ(Json(*it)["pid"], child->pid());
  EXPECT_EQ(Json(ConnectionKey{7, 0x0100007F, platform::TcpPortToRow(443)}),
            Json::parse(R"({"pid":7,"remote_addr":16777343,"remote_port":47873,)"
                        R"("address":"127.0.0.1","port":443})"));
}

TEST_F(ProcessViewsTest, KillEndsAChildButNeverTheProgramsOwnFile) {
  // No process runs from this path, so the rule for the program's own file cannot shield the
  // child.
  auto views = MakeViews(dir_.Child("zuvo-elsewhere"));
  auto child = SpawnedProcess::Start(TestChildProgram(), {"sleep"});
  ASSERT_TRUE(child);
  EXPECT_TRUE(views.kill_process(child->pid()));
  EXPECT_TRUE(child->WaitExit(std::chrono::seconds(10)));

  // Every process started from the program's own file is refused.
  std::string own = TestChildProgram();
#if defined(_WIN32)
  own = platform::AsciiLower(own);  // only letter case differs
#endif
  auto self_views = MakeViews(own);
  auto instance = SpawnedProcess::Start(TestChildProgram(), {"sleep"});
  ASSERT_TRUE(instance);
  EXPECT_FALSE(self_views.kill_process(instance->pid()));
  // Exited could still be false just after a kill that went through; the pause gives such a kill
  // time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(instance->Exited());

  // A process that does not exist: false and nothing logged.
  EXPECT_FALSE(views.kill_process(0xFFFFFFF0u));
  // The log is shared by both views, so this also covers the refused kill above.
  EXPECT_EQ(log_.size(), 0u);
}

TEST_F(ProcessViewsTest, KillRefusesInitAndTheProgramItself) {
  // With an own-file path that matches nothing, the refusals below must come from the pids
  // themselves.
  auto views = MakeViews(dir_.Child("zuvo-elsewhere"));
  // This test is the program here: ending it would end the run.
  EXPECT_FALSE(views.kill_process(platform::CurrentProcessId()));
  EXPECT_FALSE(views.kill_process(1));
  EXPECT_FALSE(views.kill_process(0));
  EXPECT_EQ(log_.size(), 0u);
}

TEST_F(ProcessViewsTest, ProcessViewSaysWhatMayBeEndedAndMeasuresUse) {
  // The clock reads this variable by reference, so a later change to it moves the view's time
  // without any waiting.
  double now = 1000;
  // The program's own file is the child program: its processes are ours.
  auto views = MakeViews(TestChildProgram(), [&] { return now; });
  std::string ready = dir_.Child("ready");
  auto own = SpawnedProcess::Start(TestChildProgram(), {"memory", "32", ready});
  ASSERT_TRUE(own);
  // The child must have its memory in use before the first look, or the check for 32 MiB below
  // could run too early.
  ASSERT_TRUE(WaitUntil([&] { return platform::PathExists(ready); }));
  auto find = [](const std::vector<ProcessViewRow>& rows, uint32_t pid) {
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const ProcessViewRow& r) { return r.record.pid == pid; });
    return it == rows.end() ? nullptr : &*it;
  };

  auto first = views.get_process_view();
  const ProcessViewRow* child = find(first, own->pid());
  ASSERT_NE(child, nullptr);
  EXPECT_FALSE(child->can_end);
  EXPECT_FALSE(child->cpu) << "one look cannot tell a rate";
  ASSERT_TRUE(child->memory);
  EXPECT_GE(*child->memory, 32u << 20);
  const ProcessViewRow* self = find(first, platform::CurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_FALSE(self->can_end);
  if (const ProcessViewRow* init = find(first, 1)) EXPECT_FALSE(init->can_end);

  // CPU use comes from the difference between two looks by the same views object; this puts two
  // seconds between them.
  now += 2;
  auto second = views.get_process_view();
  child = find(second, own->pid());
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(child->cpu);
  EXPECT_GE(*child->cpu, 0);
  EXPECT_LE(*child->cpu, 100);
  Json json = *child;
  EXPECT_EQ(json["can_end"], false);
  EXPECT_TRUE(json["cpu"].is_number());
  EXPECT_TRUE(json["memory"].is_number());

  // Any other program's process may be ended.
  auto other = MakeViews(dir_.Child("zuvo-elsewhere"));
  const ProcessViewRow* theirs = find(other.get_process_view(), own->pid());
  ASSERT_NE(theirs, nullptr);
  EXPECT_TRUE(theirs->can_end);
}

// Matches a row's owner pid. On Windows an owner of 0 also passes, so there the match rests on the
// address and port that callers compare beside it.
bool OwnedBy(uint32_t owner, uint32_t pid) {
#if defined(_WIN32)
  if (owner == 0) return true;  // Wine does not name owners
#endif
  return owner == pid;
}

TEST_F(ProcessViewsTest, ConnectionsAndTheirCountPerProcess) {
  std::string port_file = dir_.Child("ports");
  auto listener = SpawnedProcess::Start(TestChildProgram(), {"listen", "2", port_file});
  ASSERT_TRUE(listener);
  std::optional<std::string> ports;
  ASSERT_TRUE(WaitUntil([&] { return (ports = platform::ReadFileText(port_file)).has_value(); }));
  // stoi stops at the first character that is not a digit, so of the ports in the file only the
  // first is used.
  uint16_t port = static_cast<uint16_t>(std::stoi(*ports));
  auto client = SpawnedProcess::Start(TestChildProgram(), {"connect", std::to_string(port)});
  ASSERT_TRUE(client);

  const ConnectionKey expected{client->pid(), 0x0100007F, platform::TcpPortToRow(port)};
  ASSERT_TRUE(WaitUntil([&] {
    auto keys = get_connections_list();
    return std::any_of(keys.begin(), keys.end(), [&](const ConnectionKey& k) {
      return OwnedBy(k.pid, expected.pid) && k.remote_addr == expected.remote_addr &&
             k.remote_port == expected.remote_port;
    });
  }));

  // The socket rows say which end listens, on which port.
  ASSERT_TRUE(WaitUntil([&] {
    auto sockets = get_socket_list();
    bool listening = std::any_of(sockets.begin(), sockets.end(), [&](const SocketRecord& r) {
      return OwnedBy(r.pid, listener->pid()) && r.local_port == port && r.state == "listen" &&
             r.local_address == "127.0.0.1" && r.remote_port == 0;
    });
    bool connected = std::any_of(sockets.begin(), sockets.end(), [&](const SocketRecord& r) {
      return OwnedBy(r.pid, client->pid()) && r.remote_port == port &&
             r.remote_address == "127.0.0.1" && r.state == "established" && r.local_port != 0;
    });
    return listening && connected;
  }));

#if !defined(_WIN32)
  // Two listening sockets are one key: remote address and port 0.
  auto views = MakeViews(dir_.Child("zuvo-elsewhere"));
  auto traffic = views.get_traffic_list();
  auto it = std::find_if(traffic.begin(), traffic.end(),
                         [&](const TrafficRecord& r) { return r.pid == listener->pid(); });
  ASSERT_NE(it, traffic.end());
  EXPECT_EQ(it->conn, 1);
  EXPECT_EQ(it->name, BaseName(TestChildProgram()));
  // The first sample never shows traffic.
  for (const TrafficRecord& r : traffic) {
    EXPECT_EQ(r.down, 0) << r.pid;
    EXPECT_EQ(r.up, 0) << r.pid;
    EXPECT_GT(r.conn, 0) << r.pid;
  }
#endif
}

#if defined(_WIN32)
constexpr int kCounterWaitSeconds = 1;  // Wine's counters stay zero
#else
constexpr int kCounterWaitSeconds = 5;
#endif

TEST_F(ProcessViewsTest, RatesFollowTheCountersAndSurviveAZeroInterval) {
  // A clock that never moves: the interval counts as one second.
  auto views = MakeViews(dir_.Child("zuvo-elsewhere"), [] { return 1000.0; });
  auto child = SpawnedProcess::Start(TestChildProgram(), {"io", dir_.Child("churn")});
  ASSERT_TRUE(child);
  // Sets the baseline: later samples report what the counters gained since the call before.
  views.get_traffic_list();
  auto find = [&](const std::vector<TrafficRecord>& list) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const TrafficRecord& r) { return r.pid == child->pid(); });
    return it == list.end() ? std::optional<TrafficRecord>() : std::optional<TrafficRecord>(*it);
  };
  std::optional<TrafficRecord> seen;
  bool counted = WaitUntil(
      [&] {
        seen = find(views.get_traffic_list());
        // Both rates must be above zero in one sample, because seen is overwritten on each try.
        return seen && seen->down > 0 && seen->up > 0;
      },
      std::chrono::seconds(kCounterWaitSeconds));
#if defined(_WIN32)
  (void)counted;  // Wine reports zero counters
#else
  ASSERT_TRUE(counted);
  // At most what the counters say the child moved since its start.
  auto handle =
      platform::ProcessHandle::Open(child->pid(), platform::ProcessHandle::Access::kQueryLimited);
  ASSERT_TRUE(handle);
  auto io = handle->Io();
  ASSERT_TRUE(io.has_value());
  // Down follows bytes read and up bytes written. With the interval fixed at one second a rate
  // equals the bytes gained between two samples, so it cannot exceed the totals, which are read
  // later and only grow.
  EXPECT_LE(static_cast<uint64_t>(seen->down), io->read_bytes);
  EXPECT_LE(static_cast<uint64_t>(seen->up), io->write_bytes);
#endif
}

}  // namespace
}  // namespace zuvo::tools
