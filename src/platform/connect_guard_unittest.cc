/*
 * Tests a guard that refuses connects and datagram sends to listed addresses for the processes of
 * one cgroup. The fixture creates the cgroup, attaches the guard to its path and opens a loopback
 * listener; each probe is a child process, started inside or outside that cgroup, that leaves its
 * outcome in a file. The guard's reports are then drained and compared with the pid and port of
 * the latest probe, so a drain belongs right after the probe it checks. On Windows the one thing
 * tested is that attaching fails with a message.
 */
#include "platform/connect_guard.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <mutex>
#include <optional>
#include <vector>

#include "platform/filesystem.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"
#if !defined(_WIN32)
#include "tests/support/test_cgroup.h"
#endif

namespace zuvo::platform {
namespace {

#if defined(_WIN32)
TEST(ConnectGuardTest, WindowsHasNone) {
  std::string error;
  EXPECT_EQ(ConnectGuard::Attach("C:\\", &error), nullptr);
  EXPECT_FALSE(error.empty());
}
#else
using zuvo::testing::SpawnedProcess;
using zuvo::testing::TestChildProgram;
using zuvo::testing::WaitUntil;

// A listener of the test's own (outside the guarded cgroup) on 127.0.0.88,
// so an allowed connect succeeds.
class ConnectGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    cgroup_ = zuvo::testing::TestCgroup::Create(&why);
    // A skip or a fatal failure ends SetUp here and the test body is not run, but TearDown still
    // is; so listener_ starts at -1 and both pointers may be null there.
    if (!cgroup_) GTEST_SKIP() << why;
    std::string error;
    guard_ = ConnectGuard::Attach(cgroup_->path(), &error);
    ASSERT_TRUE(guard_) << error;
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.88", &addr.sin_addr);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing calls accept: the kernel completes each handshake from the backlog, which is enough
    // for a probe's connect to succeed.
    ASSERT_EQ(listen(listener_, 64), 0);
    // The address was bound with port 0, so the kernel picked a free port; it is read back for the
    // probes' arguments and the expected reports.
    socklen_t size = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
  }
  void TearDown() override {
    if (listener_ >= 0) close(listener_);
    guard_.reset();   // detaches
    cgroup_.reset();  // then the cgroup goes
  }

  // The probe's result ("ok", "EPERM", ...), run inside the cgroup or not.
  std::string Probe(const std::string& proto, const std::string& address, bool inside = true) {
    // A new file for each probe, so that the wait below cannot pick up the result of an earlier
    // one.
    std::string file = dir_.Child("probe-" + std::to_string(++probes_));
    std::vector<std::string> args = {"probe", proto, address, std::to_string(port_), file};
    auto child = inside ? cgroup_->Start(TestChildProgram(), args)
                        : SpawnedProcess::Start(TestChildProgram(), args);
    std::optional<std::string> result;
    if (!child || !WaitUntil([&] { return (result = ReadFileText(file)).has_value(); })) {
      return "no result";
    }
    last_pid_ = child->pid();
    return *result;
  }

  std::vector<ConnectGuard::Refusal> Drain() {
    std::vector<ConnectGuard::Refusal> got;
    guard_->WaitForRefusals(std::chrono::milliseconds(200),
                            [&](const ConnectGuard::Refusal& r) { got.push_back(r); });
    return got;
  }

  zuvo::testing::TempDir dir_;
  std::unique_ptr<zuvo::testing::TestCgroup> cgroup_;
  std::unique_ptr<ConnectGuard> guard_;
  int listener_ = -1;
  uint16_t port_ = 0;
  int probes_ = 0;
  // The pid of the last probe that delivered a result; a probe without one leaves the older value.
  uint32_t last_pid_ = 0;
};

TEST_F(ConnectGuardTest, ListedDestinationsAreRefusedAndReported) {
  ASSERT_TRUE(guard_->Block("127.0.0.77"));
  ASSERT_TRUE(guard_->Block("::1"));
  // Only single literal addresses are accepted, neither host names nor ranges.
  EXPECT_FALSE(guard_->Block("example.org"));
  EXPECT_FALSE(guard_->Block("10.0.0.0/8"));
  const struct {
    const char* proto;
    const char* address;
    const char* result;
    const char* reported;  // nullptr: nothing reported
  } cases[] = {
      {"tcp", "127.0.0.77", "EPERM", "127.0.0.77"},
      {"udp", "127.0.0.77", "EPERM", "127.0.0.77"},
      {"tcp", "::1", "EPERM", "::1"},
      {"udp", "::1", "EPERM", "::1"},
      // An IPv6 socket to the mapped form reaches the IPv4 host.
      {"tcp", "::ffff:127.0.0.77", "EPERM", "127.0.0.77"},
      {"udp", "::ffff:127.0.0.77", "EPERM", "127.0.0.77"},
      {"tcp", "127.0.0.88", "ok", nullptr},
      {"udp", "127.0.0.88", "ok", nullptr},
      {"tcp", "::ffff:127.0.0.88", "ok", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.proto) + " " + c.address);
    EXPECT_EQ(Probe(c.proto, c.address), c.result);
    // Drained after every row, refused or not, so that a report cannot be counted against the next
    // row.
    auto refusals = Drain();
    if (!c.reported) {
      EXPECT_TRUE(refusals.empty());
      continue;
    }
    // Fatal, because the checks below index the first element.
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].pid, last_pid_);
    EXPECT_EQ(refusals[0].thread, last_pid_);  // single-threaded probe
    EXPECT_EQ(refusals[0].address, c.reported);
    EXPECT_EQ(refusals[0].port, port_);
    // A refused datagram is reported as a send, a refused TCP connect is not.
    EXPECT_EQ(refusals[0].send, std::string(c.proto) == "udp");
  }
}

TEST_F(ConnectGuardTest, OnlyTheCgroupIsGuardedAndOnlyWhileAttached) {
  ASSERT_TRUE(guard_->Block("::ffff:127.0.0.88"));  // the mapped form lists the IPv4 host
  EXPECT_EQ(Probe("tcp", "127.0.0.88", /*inside=*/false), "ok");
  EXPECT_EQ(Probe("tcp", "127.0.0.88"), "EPERM");
  // The plain form removes what was listed in the mapped form: both spell the same entry.
  ASSERT_TRUE(guard_->Unblock("127.0.0.88"));
  EXPECT_EQ(Probe("tcp", "127.0.0.88"), "ok");
  // Listed again, so that the last "ok" can only come from detaching the guard and not from an
  // empty list.
  ASSERT_TRUE(guard_->Block("127.0.0.88"));
  guard_.reset();
  EXPECT_EQ(Probe("tcp", "127.0.0.88"), "ok");
}

TEST(UnifiedCgroupRootTest, FindsAMountedHierarchyOrMountsOne) {
  std::string why;
  auto cgroup = zuvo::testing::TestCgroup::Create(&why);  // one mounted for the test
  if (!cgroup) GTEST_SKIP() << why;
  auto root = UnifiedCgroupRoot("");
  ASSERT_TRUE(root);
  // The kernel puts cgroup.procs in every cgroup v2 folder, so its presence shows that the path is
  // a live hierarchy and not a plain folder.
  EXPECT_TRUE(PathExists(*root + "/cgroup.procs"));
}
#endif

}  // namespace
}  // namespace zuvo::platform
