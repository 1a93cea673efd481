// The program as a user starts it: a first instance, later instances that
// forward their command line, and -quit.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/json.h"
#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/single_instance.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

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
  EXPECT_EQ(config.size(), 28u);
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

}  // namespace
}  // namespace zuvo
