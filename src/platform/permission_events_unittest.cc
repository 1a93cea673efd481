#include "platform/permission_events.h"

#include "gtest/gtest.h"

#if defined(_WIN32)

namespace zuvo::platform {
namespace {

// Windows asks its minifilter instead: the capability says it is not here.
TEST(PermissionEventsTest, SaysItIsNotAvailable) {
  std::string error;
  EXPECT_EQ(PermissionListener::Open({}, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zuvo::platform

#else

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/mapped_file.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace zuvo::platform {
namespace {

using namespace std::chrono_literals;

// Runs argv[0] with its arguments; the exit code, or -errno when it could
// not be started (an exec the listener denied fails with EPERM).
int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -error;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class PermissionEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mount_.path().empty()) GTEST_SKIP() << "needs root to mount a tmpfs";
    std::string error;
    listener_ = PermissionListener::Open({.answer_within = 1s, .take_pidfd = true}, &error);
    ASSERT_TRUE(listener_) << error;
    ASSERT_TRUE(listener_->Mark(mount_.path(), MarkTarget::kMount,
                                kPermissionOpenExec | kPermissionOpen, &error))
        << error;
  }
  void TearDown() override {
    if (listener_) listener_->Shutdown();  // every mark goes with the descriptor
  }

  // A copy of /bin/true on the scratch mount.
  std::string Program(const std::string& name) {
    std::string path = mount_.path() + "/" + name;
    std::filesystem::copy_file("/bin/true", path);
    chmod(path.c_str(), 0755);
    return path;
  }

  testing::ScratchMount mount_;
  std::unique_ptr<PermissionListener> listener_;
};

TEST_F(PermissionEventsTest, AnswersDecideExecAndOpen) {
  std::string allowed = Program("allowed");
  std::string denied = Program("denied");
  std::atomic<int> exec_events = 0;
  listener_->Start([&](PermissionEvent event) {
    if (event.kind() == kPermissionOpenExec) ++exec_events;
    if (event.Path() == denied)
      event.Deny();
    else
      event.Allow();
  });
  struct Case {
    std::vector<std::string> argv;
    int want;
  } cases[] = {
      {{allowed}, 0},
      {{denied}, -EPERM},         // the exec itself fails: not one instruction runs
      {{"/bin/cat", denied}, 1},  // reading it is refused too
      {{"/bin/cat", allowed}, 0},
      {{"/bin/rm", "-f", denied}, 0},  // unlinking opens nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunProgram(c.argv), c.want) << c.argv.back();
  }
  EXPECT_FALSE(std::filesystem::exists(denied));
  EXPECT_EQ(exec_events, 2);
  EXPECT_EQ(listener_->stats().denied, 2u);
}

TEST_F(PermissionEventsTest, OwnOpensAreNeverHandedOut) {
  std::string program = Program("own");
  std::atomic<int> seen = 0;
  listener_->Start([&](PermissionEvent) { ++seen; });
  // Judging a file opens it from our own process: that must not wait on us.
  int fd = open(program.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(seen, 0);
  EXPECT_GE(listener_->stats().own, 1u);
}

TEST_F(PermissionEventsTest, UnansweredEventsAreAllowedByTheWatchdog) {
  std::string program = Program("slow");
  std::mutex mutex;
  std::vector<PermissionEvent> held;
  listener_->Start([&](PermissionEvent event) {
    std::lock_guard lock(mutex);
    held.push_back(std::move(event));  // kept, never answered
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunProgram({program}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(held.empty());
  EXPECT_TRUE(held.front().answered());
  EXPECT_FALSE(held.front().Deny()) << "a late answer must not be sent";
  EXPECT_GE(listener_->stats().by_watchdog, 1u);
}

TEST_F(PermissionEventsTest, DroppedEventIsAllowedAtOnce) {
  std::string program = Program("dropped");
  listener_->Start([](PermissionEvent) {});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunProgram({program}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms) << "it waited for the watchdog";
  EXPECT_EQ(listener_->stats().by_watchdog, 0u);
}

TEST_F(PermissionEventsTest, IgnoreMarkLastsUntilTheFileChanges) {
  std::string program = Program("kept");
  std::atomic<int> events = 0;
  listener_->Start([&](PermissionEvent event) {
    if (event.kind() != kPermissionOpenExec) return;
    ++events;
    std::string error;
    EXPECT_TRUE(event.IgnoreUntilModified(kPermissionOpenExec, &error)) << error;
    event.Allow();
  });
  EXPECT_EQ(RunProgram({program}), 0);
  EXPECT_EQ(RunProgram({program}), 0);
  EXPECT_EQ(events, 1) << "the second start should be known to the kernel";

  // A change, as another process makes it, clears the mark.
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", "printf x >> " + program}), 0);
  EXPECT_EQ(RunProgram({program}), 0);
  EXPECT_EQ(events, 2);
}

// A fault a mapped read recovers from (the file shrank under it) is no
// fatal signal: the listener stays and goes on answering.
TEST_F(PermissionEventsTest, RecoveredFaultLeavesTheListener) {
  std::string program = Program("after-fault");
  std::atomic<int> denied = 0;
  listener_->Start([&](PermissionEvent event) {
    if (event.kind() != kPermissionOpenExec) return;
    ++denied;  // before the answer, which lets the test go on
    EXPECT_TRUE(event.Deny());
  });
  testing::TempDir dir;
  std::string data = dir.WriteFile("data", std::string(1 << 16, 'x'));
  auto mapped = MappedFile::Open(data, 1 << 20);
  ASSERT_TRUE(mapped);
  std::filesystem::resize_file(data, 4096);
  volatile uint8_t last = mapped->data()[mapped->size() - 1];  // past the end now: SIGBUS
  EXPECT_EQ(last, 0);
  EXPECT_EQ(RunProgram({program}), -EPERM) << "the listener was closed by the fault";
  EXPECT_EQ(denied, 1);
}

TEST_F(PermissionEventsTest, PidfdNamesTheWaitingProcess) {
  std::string program = Program("ended");
  listener_->Start([&](PermissionEvent event) {
    if (event.kind() != kPermissionOpenExec) return;
    ASSERT_GE(event.pidfd(), 0);
    // Let it go on, then end it through the pidfd: a verdict that came late.
    event.Allow();
    syscall(SYS_pidfd_send_signal, event.pidfd(), SIGKILL, nullptr, 0);
  });
  EXPECT_EQ(RunProgram({program}), 128 + SIGKILL);
}

}  // namespace
}  // namespace zuvo::platform

#endif  // defined(_WIN32)
