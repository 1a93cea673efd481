// The filter service's open events, on a tmpfs the test mounts: the gate
// holds an open until its answer and names the opening thread; notices name
// the opening process with a pidfd of it.
#include "platform/open_events_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/scratch_mount.h"

namespace zuvo::platform {
namespace {

// The events that arrive within a few seconds, at least one.
std::vector<OpenEvent> NextEvents(OpenEventGroup& group) {
  std::vector<OpenEvent> events;
  pollfd ready{group.fd(), POLLIN, 0};
  while (events.empty() && poll(&ready, 1, 5000) > 0) group.Read(&events);
  return events;
}

bool SameFile(const ScopedFd& fd, const std::string& path) {
  struct stat a {
  }, b{};
  return fstat(fd.get(), &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

class OpenEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mount_.path().empty()) GTEST_SKIP() << "needs root to mount a tmpfs";
    file_ = mount_.path() + "/disk.img";
    std::ofstream(file_) << "sectors";
  }

  zuvo::testing::ScratchMount mount_;
  std::string file_;
};

TEST_F(OpenEventsTest, TheGateHoldsAnOpenUntilItsAnswerAndNamesTheThread) {
  std::string error;
  auto gate = OpenEventGroup::Open(OpenEventGroup::Kind::kGate, &error);
  ASSERT_TRUE(gate) << error;
  ASSERT_TRUE(gate->Mark(file_, &error)) << error;
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "allowed" : "denied");
    pid_t opener = 0;
    auto opened = std::async(std::launch::async, [&] {
      opener = static_cast<pid_t>(syscall(SYS_gettid));
      ScopedFd fd(open(file_.c_str(), O_RDWR | O_CLOEXEC));
      return fd ? 0 : errno;
    });
    // Whatever fails, the gate goes first: its close lets the opener go on,
    // and the opener's end is waited for on the way out.
    std::vector<OpenEvent> events = NextEvents(*gate);
    if (events.size() != 1) {
      gate.reset();
      FAIL() << events.size() << " events for one open";
    }
    EXPECT_TRUE(SameFile(events[0].file, file_));
    EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the open went on before its answer";
    EXPECT_TRUE(gate->Answer(events[0].file.get(), allow));
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      gate.reset();
      FAIL() << "the answer did not reach the opener";
    }
    EXPECT_EQ(opened.get(), allow ? 0 : EPERM);
    EXPECT_EQ(events[0].pid, opener);
  }
}

TEST_F(OpenEventsTest, NoticesNameTheOpenerWithItsPidfd) {
  std::string error;
  auto notices = OpenEventGroup::Open(OpenEventGroup::Kind::kNotices, &error);
  ASSERT_TRUE(notices) << error;
  ASSERT_TRUE(notices->Mark(mount_.path(), &error)) << error;
  ScopedFd opened(open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(opened);
  std::vector<OpenEvent> events = NextEvents(*notices);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(SameFile(events[0].file, file_));
  EXPECT_EQ(events[0].pid, getpid());
  ASSERT_TRUE(events[0].pidfd);
  // The pidfd is of this very process: its fdinfo names our pid.
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(events[0].pidfd.get()));
  std::string line, pid_line;
  while (std::getline(info, line)) {
    if (line.rfind("Pid:", 0) == 0) pid_line = line;
  }
  EXPECT_EQ(pid_line, "Pid:\t" + std::to_string(getpid()));
}

}  // namespace
}  // namespace zuvo::platform
