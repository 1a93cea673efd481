// The program as a user starts it: a first instance, later instances that
// forward their command line, and -quit.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>

#include "core/json.h"
#include "core/paths.h"
#include "platform/command.h"
#include "platform/filesystem.h"
#include "platform/single_instance.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tests/support/test_users.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const {
    // The autostart and scan entries go below the test's folder too; no
    // display: the program runs headless and prints its address, even when
    // these tests run on a desktop.
    return {{"ALLUSERSPROFILE", data_.path()},
            {"XDG_RUNTIME_DIR", runtime_.path()},
            {"XDG_CONFIG_HOME", JoinPath(data_.path(), "xdg-config")},
            {"XDG_DATA_HOME", JoinPath(data_.path(), "xdg-data")},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }
  std::vector<std::string> Zuvo(std::vector<std::string> args) const {
    args.insert(args.begin(), ZUVO_BINARY);
    return args;
  }

  testing::TempDir data_;
  testing::TempDir runtime_;
};

TEST_F(SingleInstanceTest, FirstStartWritesDefaultsAndQuitWritesTheLog) {
  ChildProcess first(Zuvo({}), Env());
  auto address = first.ReadLine(10s);
  ASSERT_TRUE(address) << "no address printed";
  EXPECT_EQ(address->rfind("http://127.0.0.1:", 0), 0u);

  std::string config_file = JoinPath(JoinPath(data_.path(), "ZUVO"), "Config.json");
  Json config = Json::parse(platform::ReadFileText(config_file).value_or("null"), nullptr, false);
  ASSERT_TRUE(config.is_object());
  EXPECT_EQ(config.size(), 29u);
  EXPECT_EQ(config["version"], "3.6.1");

  ChildProcess quit(Zuvo({"-quit"}), Env());
  EXPECT_EQ(quit.Wait(10s), 0);
  EXPECT_EQ(first.Wait(10s), 0);
  Json log =
      Json::parse(platform::ReadFileText(JoinPath(JoinPath(data_.path(), "ZUVO"), "Report.json"))
                      .value_or("null"),
                  nullptr, false);
  ASSERT_TRUE(log.is_array());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["detail"], "Create default config");
}

TEST_F(SingleInstanceTest, QuitWithoutInstanceCreatesNothing) {
  ChildProcess quit(Zuvo({"-quit"}), Env());
  EXPECT_EQ(quit.Wait(10s), 0);
  EXPECT_FALSE(platform::PathExists(JoinPath(data_.path(), "ZUVO")));
}

// This test process plays the running instance, so it sees exactly what a
// later instance sends.
TEST_F(SingleInstanceTest, LaterInstancesForwardTheirCommand) {
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_.path());
  bool exists = false;
  auto mutex = platform::InstanceMutex::Create("ZUVO_Security_Mutex", &exists);
  ASSERT_FALSE(exists);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<uint64_t, std::string>> received;
  auto receiver =
      platform::InstanceReceiver::Start("ZUVO Security", [&](uint64_t c, const std::string& p) {
        std::lock_guard lock(m);
        received.emplace_back(c, p);
        cv.notify_all();
      });
  ASSERT_TRUE(receiver);
  auto expect_next = [&](uint64_t command, const std::string& payload) {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !received.empty(); }));
    EXPECT_EQ(received.front().first, command);
    EXPECT_EQ(received.front().second, payload);
    received.erase(received.begin());
  };

  ChildProcess show(Zuvo({}), Env());
  EXPECT_EQ(show.Wait(10s), 0);
  expect_next(2, "");

  ChildProcess scan(Zuvo({"-hide", "-scan", "/a b/ü.exe"}), Env());
  EXPECT_EQ(scan.Wait(10s), 0);
  expect_next(1, std::string("/a b/ü.exe") + '\0');

  ChildProcess scan_without_path(Zuvo({"-scan"}), Env());
  EXPECT_EQ(scan_without_path.Wait(10s), 0);

  ChildProcess quit(Zuvo({"-scan", "/x", "-quit"}), Env());
  EXPECT_EQ(quit.Wait(10s), 0);
  expect_next(3, "");
  std::lock_guard lock(m);
  EXPECT_TRUE(received.empty());  // "-scan" without a path sent nothing
}

// Without XDG_RUNTIME_DIR the instance folder lies in a shared temporary
// folder. One that another user made first, or that others may enter, or a
// link in its place, stops the start with the reason; nothing is created.
TEST_F(SingleInstanceTest, ATakenOverFallbackFolderMakesTheStartFail) {
  std::unique_ptr<testing::TestUser> attacker = testing::TestUser::Create("inst");
  if (!attacker) GTEST_SKIP() << "needs root to make a user";
  testing::TempDir shared;
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  const std::string folder = JoinPath(shared.path(), "zuvo-" + std::to_string(::geteuid()));
  const std::string elsewhere = JoinPath(shared.path(), "attacker-owned");
  struct Case {
    const char* name;
    std::function<int()> prepare;  // as the attacker, or as root when `as_root`
    bool as_root;
    const char* reason;
  };
  const Case cases[] = {
      {"made first by another user", [&] { return ::mkdir(folder.c_str(), 0777) == 0 ? 0 : 1; },
       false, "belongs to another user"},
      {"a link to another user's folder",
       [&] {
         return ::mkdir(elsewhere.c_str(), 0700) == 0 &&
                        ::symlink(elsewhere.c_str(), folder.c_str()) == 0
                    ? 0
                    : 1;
       },
       false, "not a folder of its own"},
      {"open to other users",
       [&] {
         return ::mkdir(folder.c_str(), 0755) == 0 && ::chmod(folder.c_str(), 0755) == 0 ? 0 : 1;
       },
       true, "open to other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(elsewhere);
    ASSERT_EQ(c.as_root ? c.prepare() : attacker->Run(c.prepare), 0);
    platform::CommandResult run =
        platform::RunCommandWithin({"env", "-u", "XDG_RUNTIME_DIR", "TMPDIR=" + shared.path(),
                                    "ALLUSERSPROFILE=" + data_.path(),
                                    "DISPLAY=", "WAYLAND_DISPLAY=", ZUVO_BINARY, "-headless"},
                                   10s);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find("cannot start"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    EXPECT_FALSE(platform::PathExists(JoinPath(folder, "ZUVO_Security_Mutex.lock")));
    EXPECT_FALSE(platform::PathExists(JoinPath(elsewhere, "ZUVO_Security_Mutex.lock")));
    EXPECT_FALSE(platform::PathExists(JoinPath(data_.path(), "ZUVO")));
  }
  std::filesystem::remove_all(folder);
  std::filesystem::remove_all(elsewhere);
}

// A command is taken only from a process of the running instance's own user,
// even when the socket could be reached by others.
TEST_F(SingleInstanceTest, CommandsFromAnotherUserAreNotTaken) {
  std::unique_ptr<testing::TestUser> attacker = testing::TestUser::Create("cmd");
  if (!attacker) GTEST_SKIP() << "needs root to make a user";
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_.path());
  bool exists = false;
  auto mutex = platform::InstanceMutex::Create("ZUVO_Security_Mutex", &exists);
  ASSERT_TRUE(mutex);
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint64_t> received;
  auto receiver =
      platform::InstanceReceiver::Start("ZUVO Security", [&](uint64_t c, const std::string&) {
        std::lock_guard lock(m);
        received.push_back(c);
        cv.notify_all();
      });
  ASSERT_TRUE(receiver);
  const std::string folder = platform::InstanceRuntimeFolder();
  const std::string socket_path = JoinPath(folder, "ZUVO_Security.sock");
  for (const std::string& path : {runtime_.path(), folder, socket_path}) {
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0) << path;
  }
  // The quit command, written by hand as a later instance would.
  int sent = attacker->Run([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    unsigned char header[12] = {3};  // command 3, no payload
    return ::write(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header) ? 0 : 1;
  });
  EXPECT_EQ(sent, 0);
  {
    std::unique_lock lock(m);
    EXPECT_FALSE(cv.wait_for(lock, 1s, [&] { return !received.empty(); }));
  }
  // The instance's own user is heard, once the folder is private again.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  EXPECT_TRUE(platform::SendInstanceCommand("ZUVO Security", 2, "", 3000));
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return !received.empty(); }));
  EXPECT_EQ(received, std::vector<uint64_t>{2});
}

}  // namespace
}  // namespace zuvo
