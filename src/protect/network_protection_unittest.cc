#include "protect/network_protection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "platform/tcp_table.h"
#include "tests/support/log_entries.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"
#include "tests/support/wine.h"

namespace zuvo::protect {
namespace {

using std::chrono::milliseconds;
using zuvo::testing::SpawnedProcess;
using zuvo::testing::TestChildProgram;
using zuvo::testing::WaitUntil;

// Every test acts only on the children it starts: the scope is the test
// program's own descendants.
class NetworkProtectionTest : public ::testing::Test {
 protected:
  // 127.0.0.0/8 is loopback as a whole, so a listed address can have a
  // listener of its own.
  static constexpr char kListed[] = "127.0.0.77";
  static constexpr char kUnlisted[] = "127.0.0.88";

  void SetUp() override { config_.Put("network_switch", true); }
  void TearDown() override { pool_.Stop(); }

  NetworkProtection::Deps MakeDeps() {
    return NetworkProtection::Deps{
        .config = config_,
        .log = log_,
        .pool = pool_,
        .in_network_list =
            [this](const std::string& address) {
              std::lock_guard lock(mutex_);
              asked_.insert(address);
              return loaded_ && listed_.count(address) > 0;
            },
        .is_in_whitelist =
            [this](const std::string& image) {
              std::lock_guard lock(mutex_);
              return whitelist_.count(image) > 0;
            },
        .scope = DescendantsOf(platform::CurrentProcessId()),
        .interval = milliseconds(50),
    };
  }

  bool Asked(const std::string& address) {
    std::lock_guard lock(mutex_);
    return asked_.count(address) > 0;
  }

  // A child listening on `address`; its port.
  uint16_t Listen(const std::string& address) {
    std::string file = dir_.Child("ports-" + address);
    listeners_.push_back(SpawnedProcess::Start(TestChildProgram(), {"listen", "1", file, address}));
    std::optional<std::string> ports;
    if (!listeners_.back() ||
        !WaitUntil([&] { return (ports = platform::ReadFileText(file)).has_value(); })) {
      ADD_FAILURE() << "no listener on " << address;
      return 0;
    }
    return static_cast<uint16_t>(std::stoi(*ports));
  }

  // A child holding a connection to `address`, once the table shows it with
  // its owner. Nothing (and the test skipped) where the table names no
  // owners, as under Wine.
  std::unique_ptr<SpawnedProcess> Connect(const std::string& address, uint16_t port) {
    if (owners_unnamed_) {
      owners_missing_ = true;
      return nullptr;
    }
    auto child =
        SpawnedProcess::Start(TestChildProgram(), {"connect-to", address, std::to_string(port)});
    if (!child) return nullptr;
    bool unowned = false;  // the row is there, without its owner
    bool seen = WaitUntil([&] {
      for (const ConnectionKey& k : get_connections_list()) {
        if (platform::TcpAddressText(k.remote_addr) != address ||
            k.remote_port != platform::TcpPortToRow(port)) {
          continue;
        }
        if (k.pid == child->pid()) return true;
        unowned |= k.pid == 0;
      }
      return false;
    });
    if (!seen) {
      if (zuvo::testing::RunningUnderWine()) {
        owners_unnamed_ = owners_missing_ = true;
        std::printf("the TCP table lists the connection %s owner\n",
                    unowned ? "with 0 as its" : "not at all, nor its");
      } else {
        ADD_FAILURE() << "connection of " << child->pid() << " to " << address << " not seen";
      }
      return nullptr;
    }
    return child;
  }

  std::vector<Json> Entries(const std::string& action) {
    return zuvo::testing::LogEntries(log_, action);
  }

  zuvo::testing::TempDir dir_;
  EventLog log_{dir_.Child("Report.json")};
  ConfigStore config_{log_, dir_.Child("Config.json")};
  WorkerPool pool_{8};
  std::mutex mutex_;
  std::set<std::string> asked_;
  bool loaded_ = true;
  std::set<std::string> listed_ = {kListed};
  std::set<std::string> whitelist_;
  std::vector<std::unique_ptr<SpawnedProcess>> listeners_;
  bool owners_missing_ = false;
  static inline bool owners_unnamed_ = false;  // found once, then every test skips at once
};

#define SKIP_WITHOUT_OWNERS() \
  if (owners_missing_) GTEST_SKIP() << "the TCP table names no owning processes"

TEST_F(NetworkProtectionTest, ConnectionOpenBeforeStartEndsItsOwnerWithOneBlockEntry) {
  uint16_t port = Listen(kListed);
  auto child = Connect(kListed, port);
  SKIP_WITHOUT_OWNERS();
  ASSERT_TRUE(child);

  NetworkProtection protection(MakeDeps());
  ASSERT_TRUE(protection.Start());
  EXPECT_TRUE(protection.running());
  ASSERT_TRUE(child->WaitExit(std::chrono::seconds(10)));
  // The listener holds the other end (owner unknown until accepted) and a
  // listening socket, neither to a listed address: it keeps running.
  ASSERT_TRUE(WaitUntil([&] { return Asked("0.0.0.0"); }));
  protection.Stop();
  EXPECT_FALSE(protection.running());
  EXPECT_FALSE(listeners_[0]->Exited());

  auto blocks = Entries("Network Block");
  ASSERT_EQ(blocks.size(), 1u) << log_.Entries().dump();
  const Json& e = blocks[0];
  EXPECT_EQ(e["level"], "BLOCK");
  EXPECT_EQ(e["pid"], child->pid());
  EXPECT_TRUE(PathEqual(e["source"].get<std::string>(), TestChildProgram())) << e["source"];
  EXPECT_EQ(e["target"], kListed);
  EXPECT_EQ(e["hash"], *CalcFileHash(TestChildProgram()));
  EXPECT_EQ(log_.size(), 1u) << log_.Entries().dump();
}

// Each case: the child's connection was judged (the list was asked about
// its address and the task finished before Stop returned) and it still runs.
TEST_F(NetworkProtectionTest, OwnersThatMustBeSparedKeepRunning) {
  const struct {
    const char* name;
    const char* address;
    bool loaded;
    bool whitelisted;
    bool own_image;
  } cases[] = {
      {"address not on the list", kUnlisted, true, false, false},
      {"list not loaded yet", kListed, false, false, false},
      {"image whitelisted", kListed, true, true, false},
      {"the program's own image", kListed, true, false, true},
  };
  uint16_t listed_port = Listen(kListed);
  uint16_t unlisted_port = Listen(kUnlisted);
  std::string image = *NormPath(TestChildProgram());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex_);
      asked_.clear();
      loaded_ = c.loaded;
      whitelist_.clear();
      if (c.whitelisted) whitelist_.insert(image);
    }
    bool listed = std::string(c.address) == kListed;
    auto child = Connect(c.address, listed ? listed_port : unlisted_port);
    SKIP_WITHOUT_OWNERS();
    ASSERT_TRUE(child);
    auto deps = MakeDeps();
    if (c.own_image) deps.own_image = TestChildProgram();
    NetworkProtection protection(std::move(deps));
    ASSERT_TRUE(protection.Start());
    ASSERT_TRUE(WaitUntil([&] { return Asked(c.address); }));
    protection.Stop();
    EXPECT_FALSE(child->Exited());
  }
  EXPECT_TRUE(Entries("Network Block").empty()) << log_.Entries().dump();
}

TEST_F(NetworkProtectionTest, AFailingDecisionIsLoggedWithThePidAndEndsNothing) {
  uint16_t port = Listen(kListed);
  auto child = Connect(kListed, port);
  SKIP_WITHOUT_OWNERS();
  ASSERT_TRUE(child);
  auto deps = MakeDeps();
  std::atomic<bool> failed{false};
  deps.in_network_list = [&](const std::string& address) -> bool {
    if (address != kListed) return false;
    failed = true;
    throw std::runtime_error("list unreadable");
  };
  NetworkProtection protection(std::move(deps));
  ASSERT_TRUE(protection.Start());
  ASSERT_TRUE(WaitUntil([&] { return failed.load(); }));
  protection.Stop();
  EXPECT_FALSE(child->Exited());
  auto warnings = Entries("handle_new_connection");
  ASSERT_EQ(warnings.size(), 1u) << log_.Entries().dump();
  EXPECT_EQ(warnings[0]["level"], "WARN");
  EXPECT_EQ(warnings[0]["pid"], child->pid());
  EXPECT_EQ(warnings[0]["detail"], "list unreadable");
  EXPECT_EQ(warnings[0]["success"], false);
}

TEST_F(NetworkProtectionTest, ListIsReadAgainAfterARestart) {
  loaded_ = false;
  uint16_t port = Listen(kListed);
  auto child = Connect(kListed, port);
  SKIP_WITHOUT_OWNERS();
  ASSERT_TRUE(child);
  NetworkProtection protection(MakeDeps());
  ASSERT_TRUE(protection.Start());
  ASSERT_TRUE(WaitUntil([&] { return Asked(kListed); }));
  protection.Stop();
  EXPECT_FALSE(child->Exited());

  // Once the engine has loaded, a new start sees the same connection as new.
  {
    std::lock_guard lock(mutex_);
    loaded_ = true;
  }
  ASSERT_TRUE(protection.Start());
  EXPECT_TRUE(child->WaitExit(std::chrono::seconds(10)));
  protection.Stop();
  EXPECT_EQ(Entries("Network Block").size(), 1u);
}

TEST_F(NetworkProtectionTest, ListeningSocketsMatchOnlyTheZeroAddress) {
  listed_ = {"0.0.0.0"};
  uint16_t port = Listen("127.0.0.1");
  auto client = Connect("127.0.0.1", port);  // to a listed port, but not the zero address
  SKIP_WITHOUT_OWNERS();
  ASSERT_TRUE(client);
  NetworkProtection protection(MakeDeps());
  ASSERT_TRUE(protection.Start());
  EXPECT_TRUE(listeners_[0]->WaitExit(std::chrono::seconds(10)));
  ASSERT_TRUE(WaitUntil([&] { return Asked("127.0.0.1"); }));
  protection.Stop();
  EXPECT_FALSE(client->Exited());
  auto blocks = Entries("Network Block");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["target"], "0.0.0.0");
  EXPECT_EQ(blocks[0]["pid"], listeners_[0]->pid());
}

TEST_F(NetworkProtectionTest, NothingIsEndedOnceStopped) {
  uint16_t port = Listen(kListed);
  auto earlier = Connect(kUnlisted, Listen(kUnlisted));
  SKIP_WITHOUT_OWNERS();
  ASSERT_TRUE(earlier);
  NetworkProtection protection(MakeDeps());
  ASSERT_TRUE(protection.Start());
  ASSERT_TRUE(WaitUntil([&] { return Asked(kUnlisted); }));  // the poll runs
  protection.Stop();
  EXPECT_FALSE(protection.running());

  auto child = Connect(kListed, port);
  ASSERT_TRUE(child);
  // Polls at 50 ms would have ended it many times over by now.
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_FALSE(child->Exited());
  EXPECT_FALSE(Asked(kListed));
  EXPECT_TRUE(Entries("Network Block").empty());
}

// These need no owners in the table, so they also run where it names none.
TEST_F(NetworkProtectionTest, PollEndsOnStopAndBySwitchingOff) {
  NetworkProtection protection(MakeDeps());
  ASSERT_TRUE(protection.Start());
  EXPECT_TRUE(protection.Start());  // one poll at a time
  EXPECT_TRUE(protection.running());
  protection.Stop();
  EXPECT_FALSE(protection.running());
  protection.Stop();

  // With the switch off the poll ends by itself before its first round.
  config_.Put("network_switch", false);
  ASSERT_TRUE(protection.Start());
  EXPECT_TRUE(WaitUntil([&] { return !protection.running(); }));
  // and a later start, the switch on again, polls anew.
  config_.Put("network_switch", true);
  ASSERT_TRUE(protection.Start());
  EXPECT_TRUE(protection.running());
}

TEST_F(NetworkProtectionTest, AKeyEndsItsOwnerOnlyWhenInScopeAndListed) {
  auto child = SpawnedProcess::Start(TestChildProgram(), {"sleep"});
  ASSERT_TRUE(child);
  NetworkProtection protection(MakeDeps());
  const uint32_t listed = 0x4D00007F;  // 127.0.0.77
  const uint32_t port = platform::TcpPortToRow(443);

  // Out of scope, the program itself included: not even looked at.
  protection.handle_new_connection({platform::CurrentProcessId(), listed, port});
  if (auto parent = platform::ParentProcessId(platform::CurrentProcessId())) {
    protection.handle_new_connection({*parent, listed, port});
  }
  EXPECT_FALSE(Asked(kListed));

  protection.handle_new_connection({child->pid(), 0x5800007F, port});  // 127.0.0.88
  EXPECT_TRUE(Asked(kUnlisted));
  EXPECT_FALSE(child->Exited());
  EXPECT_EQ(log_.size(), 0u);

  protection.handle_new_connection({child->pid(), listed, port});
  EXPECT_TRUE(child->WaitExit(std::chrono::seconds(10)));
  auto blocks = Entries("Network Block");
  ASSERT_EQ(blocks.size(), 1u) << log_.Entries().dump();
  EXPECT_EQ(blocks[0]["pid"], child->pid());
  EXPECT_EQ(blocks[0]["target"], kListed);
  EXPECT_TRUE(PathEqual(blocks[0]["source"].get<std::string>(), TestChildProgram()));

  // A process that has ended cannot be opened: nothing more is written.
  protection.handle_new_connection({child->pid(), listed, port});
  EXPECT_EQ(log_.size(), 1u) << log_.Entries().dump();
}

}  // namespace
}  // namespace zuvo::protect
