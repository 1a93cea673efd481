/*
 * Checks how DriverProtection installs, connects, judges reports and cleans up, using temporary
 * folders and child processes that may be ended. Some tests need no working driver, one gives
 * Windows a driver file that cannot load, and the Linux group runs the real filter as root. The
 * fixture keeps two separate whitelists, one asked by handle_message and one replayed into the
 * driver, so a test can show which side spared a process. Start returns before the loop has
 * connected, so the Linux tests wait for connections() before a child touches a guarded file, and
 * then read the outcome from the event log.
 */
#include "protect/driver_protection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/log_entries.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"
#include "tests/support/wine.h"
#include "tools/process_views.h"

#if defined(__linux__)
#include <signal.h>
#include <unistd.h>
#endif

namespace zuvo::protect {
namespace {

using zuvo::testing::SpawnedProcess;
using zuvo::testing::TestChildProgram;
using zuvo::testing::WaitUntil;

// Owns what Deps refers to: the config, the log and the lists its lambdas reach through this. A
// DriverProtection built from MakeDeps must therefore end before the fixture does.
class DriverProtectionTest : public ::testing::Test {
 protected:
  // The message loop runs only while this switch is on; without it the thread would end before it
  // connected.
  void SetUp() override { config_.Put("driver_switch", true); }

  // The scope covers this process's descendants, so a report about another process on the machine
  // is dropped before the kill. Both guarded lists are given explicitly, because leaving them
  // unset would select the default folders and the machine's disks.
  DriverProtection::Deps MakeDeps(const std::string& program_folder) {
    return DriverProtection::Deps{
        .config = config_,
        .log = log_,
        .path_zuvo = program_folder,
        .path_data = dir_.path(),
        .is_in_whitelist =
            [this](const std::string& image) {
              // With a protection started, the loop's thread calls this, hence the lock. The tests
              // change the two lists only while no loop is running.
              std::lock_guard lock(mutex_);
              return whitelist_.count(image) > 0;
            },
        .white_list =
            [this] {
              std::lock_guard lock(mutex_);
              Json list = Json::array();
              // ServeConnection looks for a string under "file" in each entry and passes over an
              // entry without one.
              for (const std::string& file : filter_whitelist_) list.push_back({{"file", file}});
              return list;
            },
        .kill_process = [this](uint32_t pid) { return views_.kill_process(pid); },
        .scope = DescendantsOf(platform::CurrentProcessId()),
        .runtime_folder = dir_.Child("run"),
        .guarded_folders = std::vector<std::string>{guarded_},
        .guarded_disks = std::vector<std::string>{disk_},
    };
  }

  std::vector<Json> Entries(const std::string& action) {
    return zuvo::testing::LogEntries(log_, action);
  }

  // Declaration order matters here: the files below lie in dir_, and config_ and views_ are built
  // from log_, so both must come after it.
  zuvo::testing::TempDir dir_;
  std::string guarded_ = dir_.Child("guarded");
  std::string disk_ = dir_.WriteFile("disk.img", std::string(4096, '\0'));
  EventLog log_{dir_.Child("Report.json")};
  ConfigStore config_{log_, dir_.Child("Config.json")};
  tools::ProcessViews views_{log_, platform::ExecutablePath()};
  std::mutex mutex_;
  std::set<std::string> whitelist_;            // what the program finds whitelisted
  std::vector<std::string> filter_whitelist_;  // what it replays into the driver
};

// A failed install makes Start return before it creates a thread, so running() stays false. The
// same error text goes to last_error() and to a single warning.
TEST_F(DriverProtectionTest, MissingDriverFileFailsWithItsReason) {
  zuvo::testing::TempDir empty_program_folder;
  DriverProtection protection(MakeDeps(empty_program_folder.path()));
  EXPECT_FALSE(protection.Start());
  EXPECT_FALSE(protection.running());
  EXPECT_NE(protection.last_error().find("missing"), std::string::npos) << protection.last_error();
  EXPECT_FALSE(protection.check_system_driver());
  auto warnings = Entries("install_system_driver");
  ASSERT_EQ(warnings.size(), 1u) << log_.Entries().dump();
  EXPECT_EQ(warnings[0]["detail"], protection.last_error());
  // No connection: a whitelist change is not sent and says so.
  EXPECT_FALSE(protection.sync_driver_whitelist("C:\\Tools\\a.exe"));
}

// Reports handed in directly: what the program does with each, whatever
// the driver.
TEST_F(DriverProtectionTest, ReportsAreActedOnByCodeWhitelistAndScope) {
  // Start is not called, so each handle_message runs on the test's own thread and has finished its
  // work when it returns.
  zuvo::testing::TempDir program_folder;
  // The whitelist lookup and the source check below compare whole strings, so the path is first
  // brought into NormPath's form.
  std::string image = NormPath(TestChildProgram()).value();
  auto child = SpawnedProcess::Start(TestChildProgram(), {"sleep"});
  ASSERT_TRUE(child);
  // The pid is copied into the lambda because child is reset before the last report, when the
  // scope is asked again.
  DriverProtection::Deps deps = MakeDeps(program_folder.path());
  // The child alone, even once it has ended.
  deps.scope = [pid = child->pid()](uint32_t p) { return p == pid; };
  DriverProtection protection(std::move(deps));

  whitelist_ = {image};  // the program's own check, whatever the driver knows
  protection.handle_message({2001, child->pid(), "C:\\guarded\\a.dat"});
  protection.handle_message({1001, child->pid(), "C:\\guarded\\a.dat"});  // not in `block`
  // Out of scope: nothing is done.
  protection.handle_message({2001, platform::CurrentProcessId(), "x"});
  EXPECT_FALSE(child->Exited());
  // An entry is written before handle_message returns, so an empty log already shows that none of
  // the three reports got past the checks.
  EXPECT_TRUE(Entries("Driver Block").empty());

  whitelist_.clear();
  protection.handle_message({2001, child->pid(), "C:\\guarded\\a.dat"});
  ASSERT_TRUE(child->WaitExit(std::chrono::seconds(10)));
  // A process gone before its report still gets an entry, with "Unknown"
  // (once no handle keeps the ended process known).
  const uint32_t gone = child->pid();
  child.reset();
  protection.handle_message({3001, gone, "disk"});
  auto blocks = Entries("Driver Block");
  ASSERT_EQ(blocks.size(), 2u) << log_.Entries().dump();
  EXPECT_EQ(blocks[0]["code"], 2001);
  EXPECT_EQ(blocks[0]["source"], image);
  EXPECT_EQ(blocks[0]["hash"], CalcFileHash(image).value());
  EXPECT_EQ(blocks[0]["target"], "C:\\guarded\\a.dat");
  EXPECT_EQ(blocks[1]["code"], 3001);
  // Wine still names an ended process's image for a while.
  if (!zuvo::testing::RunningUnderWine()) {
    EXPECT_EQ(blocks[1]["source"], "Unknown");
    EXPECT_TRUE(blocks[1]["hash"].is_null());
  }
}

#if defined(_WIN32)

// A driver file that cannot load: the service commands and registry values
// run for real, the query decides, and Stop leaves no service behind.
TEST_F(DriverProtectionTest, DriverThatDoesNotRunFailsAndIsRemoved) {
  zuvo::testing::TempDir program_folder;
  // With a file in place the install gets past the "missing" failure of the first test and fails
  // later, after the registry values are written.
  std::filesystem::create_directories(program_folder.Child("Plugins\\Filter"));
  program_folder.WriteFile("Plugins\\Filter\\ZUVO_Driver.sys", "not a driver");
  DriverProtection protection(MakeDeps(program_folder.path()));
  EXPECT_FALSE(protection.Start());
  EXPECT_FALSE(protection.last_error().empty());
  EXPECT_FALSE(protection.check_system_driver());

  auto registry = platform::OpenSystemRegistry({});
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\ZUVO_Driver\\Instances";
  auto read = [&](const std::string& k, const std::string& name) {
    return registry->Read(platform::RegRoot::kLocalMachine, k, name);
  };
  // The values outlive the failed Start: it returns without undoing anything, and the removal is
  // left to Stop.
  auto instance = read(key, "DefaultInstance");
  ASSERT_TRUE(instance);
  EXPECT_EQ(std::get<std::string>(instance->data), "ZUVO Instance");
  // The Windows filter manager takes Altitude as a string and Flags as a DWORD, so the types are
  // checked along with the values.
  auto altitude = read(key + "\\ZUVO Instance", "Altitude");
  ASSERT_TRUE(altitude);
  EXPECT_EQ(altitude->type, platform::RegType::kSz);
  EXPECT_EQ(std::get<std::string>(altitude->data), "320000");
  auto flags = read(key + "\\ZUVO Instance", "Flags");
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->type, platform::RegType::kDword);
  EXPECT_EQ(std::get<uint64_t>(flags->data), 0u);

  // The service goes, and its key with the instance values.
  protection.Stop();
  EXPECT_FALSE(read(key, "DefaultInstance"));
}

#endif  // _WIN32

#if defined(__linux__)

// The real filter service guarding a temporary folder and a stand-in disk
// file. Only the tests' own children act on them, and only those are in
// scope.
class FilterServiceTest : public DriverProtectionTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the filter needs root (fanotify)";
    DriverProtectionTest::SetUp();
    // The folder has to exist before Start, since the filter is told to guard it.
    std::filesystem::create_directories(guarded_);
    guarded_file_ = dir_.WriteFile("guarded/settings.dat", "settings");
    protection_ = std::make_unique<DriverProtection>(MakeDeps(ProgramFolder()));
  }

  void TearDown() override {
    // Null when SetUp skipped the test, because gtest runs TearDown even then.
    if (protection_) protection_->Stop();
    // Whatever happened, no filter outlives the test.
    if (auto pid = PidInFile()) kill(*pid, SIGKILL);
    EXPECT_TRUE(LiveFilters().empty());
  }

  // The folder of the test binary itself, where LiveFilters expects the zuvofilter program to lie.
  static std::string ProgramFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  }

  std::string PidFile() const { return dir_.Child("run") + "/ZUVO_Driver.pid"; }

  std::optional<pid_t> PidInFile() const {
    std::optional<std::string> text = platform::ReadFileText(PidFile());
    // atoi gives 0 for text that is no number. Values up to 1 are refused because kill() treats 0
    // as the caller's process group and -1 as every process it may signal, and 1 is init.
    if (!text || std::atoi(text->c_str()) <= 1) return std::nullopt;
    return std::atoi(text->c_str());
  }

  // This test's filter processes still running (zombies do not count;
  // tests running beside this one have filters of their own).
  std::vector<pid_t> LiveFilters() const {
    // A process counts when its exe link is the filter program, its arguments name this test's run
    // folder and its state is not zombie. One that ends during the scan fails a read and is passed
    // over.
    std::vector<pid_t> found;
    std::string filter = ProgramFolder() + "/zuvofilter";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      std::string name = entry.path().filename().string();
      // Only the entries of /proc named by digits alone are processes.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (std::filesystem::read_symlink(entry.path() / "exe", ec).string() != filter) continue;
      std::optional<std::string> args = platform::ReadFileText(entry.path().string() + "/cmdline");
      if (!args || args->find(dir_.Child("run")) == std::string::npos) continue;
      // The state letter follows the program name in parentheses, as in "812 (zuvofilter) Z 1", so
      // ") Z" marks a zombie.
      std::optional<std::string> stat = platform::ReadFileText(entry.path().string() + "/stat");
      if (stat && stat->find(") Z") == std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
  }

  std::unique_ptr<SpawnedProcess> Child(const std::string& mode, const std::string& file,
                                        const std::string& program = TestChildProgram()) {
    auto child = SpawnedProcess::Start(program, {mode, file});
    // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions that return
    // void.
    EXPECT_TRUE(child);
    return child;
  }

  // A copy of the child program under another path: an image no whitelist names.
  std::string OtherImage() {
    std::string copy = dir_.Child("other_child");
    std::filesystem::copy_file(TestChildProgram(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    // Set outright, so the copy can be executed whatever mode it was given.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    return copy;
  }

  // handle_message ends the process first, then hashes the image and logs. A child seen to exit
  // may therefore have no entry yet, and the log has to be waited for.
  bool WaitForBlocks(size_t count) {
    return WaitUntil([&] { return Entries("Driver Block").size() >= count; });
  }

  std::string guarded_file_;
  std::unique_ptr<DriverProtection> protection_;
};

TEST_F(FilterServiceTest, BlockingOperationEndsTheChildWithOneEntry) {
  ASSERT_TRUE(protection_->Start()) << protection_->last_error();
  EXPECT_TRUE(protection_->running());
  EXPECT_TRUE(protection_->check_system_driver());
  ASSERT_TRUE(WaitUntil([&] { return protection_->connections() == 1; }));

  const struct {
    std::string file;
    int code;
  } cases[] = {{guarded_file_, 2001}, {disk_, 3001}};
  // Counts the entries expected so far. One child runs per turn, so the newest entry belongs to
  // the child just ended.
  size_t blocks = 0;
  for (const auto& c : cases) {
    auto child = Child("append", c.file);
    ASSERT_TRUE(child->WaitExit(std::chrono::seconds(10))) << c.file;
    ASSERT_TRUE(WaitForBlocks(++blocks)) << c.file;
    Json e = Entries("Driver Block").back();
    EXPECT_EQ(e["level"], "BLOCK");
    EXPECT_EQ(e["code"], c.code);
    EXPECT_EQ(e["pid"], child->pid());
    EXPECT_EQ(e["source"], NormPath(TestChildProgram()).value());
    EXPECT_EQ(e["target"], c.file);
    EXPECT_EQ(e["hash"], CalcFileHash(TestChildProgram()).value());
  }
  // The writes were refused, not only reported.
  EXPECT_EQ(platform::ReadFileText(guarded_file_), "settings");
  // The append mode adds one byte, so a write that got through would leave 4097.
  EXPECT_EQ(platform::FileSize(disk_), 4096u);
  protection_->Stop();
  // Stop joins the loop, so no entry can come after it. Two entries for two children show that
  // neither was logged twice.
  EXPECT_EQ(Entries("Driver Block").size(), 2u) << log_.Entries().dump();
}

TEST_F(FilterServiceTest, WhitelistedImageIsNeitherDeniedNorEnded) {
  std::string image = NormPath(TestChildProgram()).value();
  // Each side needs its own copy: the filter's list lets the write through, and the program's list
  // keeps handle_message from ending the child if it is reported.
  whitelist_ = {image};
  filter_whitelist_ = {image};
  ASSERT_TRUE(protection_->Start()) << protection_->last_error();
  ASSERT_TRUE(WaitUntil([&] { return protection_->connections() == 1; }));

  auto trusted = Child("append", guarded_file_);
  // The file grows from "settings" to "settingsx", which shows that the write was allowed and not
  // merely left unreported.
  ASSERT_TRUE(WaitUntil([&] { return platform::ReadFileText(guarded_file_) == "settingsx"; }));
  // Reports are handled in order: once the later one is blocked, the
  // earlier would have been too.
  auto other = Child("append", guarded_file_, OtherImage());
  ASSERT_TRUE(other->WaitExit(std::chrono::seconds(10)));
  ASSERT_TRUE(WaitForBlocks(1));
  EXPECT_FALSE(trusted->Exited());
  auto blocks = Entries("Driver Block");
  ASSERT_EQ(blocks.size(), 1u) << log_.Entries().dump();
  EXPECT_EQ(blocks[0]["pid"], other->pid());
}

TEST_F(FilterServiceTest, CodeOutsideBlockIsIgnoredUntilBlockNamesIt) {
  ASSERT_TRUE(protection_->Start()) << protection_->last_error();
  ASSERT_TRUE(WaitUntil([&] { return protection_->connections() == 1; }));
  auto reader = Child("peek", guarded_file_);  // code 1001, not in the default list
  auto writer = Child("append", guarded_file_, OtherImage());
  ASSERT_TRUE(writer->WaitExit(std::chrono::seconds(10))) << log_.Entries().dump();
  ASSERT_TRUE(WaitForBlocks(1));
  EXPECT_FALSE(reader->Exited());

  // This replaces the list, so 1001 is now the only blocking code. No restart is needed, because
  // handle_message reads the list for each report.
  config_.Put("block", Json::array({1001}));
  auto second_reader = Child("peek", guarded_file_);
  ASSERT_TRUE(second_reader->WaitExit(std::chrono::seconds(10)));
  ASSERT_TRUE(WaitForBlocks(2));
  EXPECT_EQ(Entries("Driver Block").back()["code"], 1001);
  EXPECT_EQ(Entries("Driver Block").back()["pid"], second_reader->pid());
  EXPECT_FALSE(reader->Exited());  // its report came before the change
}

TEST_F(FilterServiceTest, FilterKilledFromOutsideIsReconnectedWithTheWholeWhitelist) {
  // Only the driver's copy of the whitelist spares the child here.
  std::string image = NormPath(TestChildProgram()).value();
  // The image comes second, so a replay that stopped after its first entry would be noticed.
  filter_whitelist_ = {dir_.Child("elsewhere.exe"), image};
  ASSERT_TRUE(protection_->Start()) << protection_->last_error();
  ASSERT_TRUE(WaitUntil([&] { return protection_->connections() == 1; }));

  std::optional<pid_t> first = PidInFile();
  ASSERT_TRUE(first);
  kill(*first, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return !protection_->check_system_driver(); }));
  // Losing the port does not end the loop; it pauses for deps_.retry and tries to connect again.
  EXPECT_TRUE(protection_->running());  // still trying
  // The service started again, as an administrator would.
  ASSERT_TRUE(protection_->install_system_driver()) << protection_->last_error();
  // The count rises only after the replay, so at 2 the new filter process has been sent the list
  // again.
  ASSERT_TRUE(WaitUntil([&] { return protection_->connections() == 2; }));

  auto trusted = Child("append", guarded_file_);
  auto other = Child("append", guarded_file_, OtherImage());
  ASSERT_TRUE(other->WaitExit(std::chrono::seconds(10)));
  ASSERT_TRUE(WaitForBlocks(1));
  EXPECT_FALSE(trusted->Exited());
  EXPECT_EQ(Entries("Driver Block").size(), 1u) << log_.Entries().dump();
  // A lost connection is an expected event for the loop, which logs only an exception.
  EXPECT_TRUE(Entries("pipe_server_thread").empty());
}

TEST_F(FilterServiceTest, StopEndsTheLoopWithoutWarningAndRemovesTheService) {
  ASSERT_TRUE(protection_->Start()) << protection_->last_error();
  ASSERT_TRUE(WaitUntil([&] { return protection_->connections() == 1; }));
  std::optional<pid_t> pid = PidInFile();
  ASSERT_TRUE(pid);
  // Installing again while it runs keeps the same service.
  EXPECT_TRUE(protection_->install_system_driver());
  // An unchanged pid shows that the second install did not replace the running filter process.
  EXPECT_EQ(PidInFile(), pid);

  // A path the record cannot hold whole is not sent; one it can is.
  std::string too_long(1101, 'a'), fits(1001, 'a');
  too_long[0] = fits[0] = '/';
  EXPECT_FALSE(protection_->sync_driver_whitelist(too_long));
  EXPECT_TRUE(protection_->sync_driver_whitelist(fits));

  protection_->Stop();
  EXPECT_FALSE(protection_->running());
  EXPECT_FALSE(protection_->check_system_driver());
  EXPECT_FALSE(platform::PathExists(PidFile()));
  EXPECT_FALSE(platform::PathExists(dir_.Child("run") + "/ZUVO_Output_Pipe"));
  EXPECT_TRUE(LiveFilters().empty());
  // Stop emptied port_, so even a short path is refused.
  EXPECT_FALSE(protection_->sync_driver_whitelist("/x"));
  for (const Json& e : log_.Entries()) EXPECT_NE(e["level"], "WARN") << e.dump();
}

TEST_F(FilterServiceTest, SwitchTurnedOffEndsTheLoopOnceThePortCloses) {
  ASSERT_TRUE(protection_->Start()) << protection_->last_error();
  ASSERT_TRUE(WaitUntil([&] { return protection_->connections() == 1; }));
  // This alone does not wake a loop waiting in Receive. Closing the port does, and the loop then
  // finds the switch off and ends, although no stop was requested.
  config_.Put("driver_switch", false);
  EXPECT_TRUE(protection_->stop_system_driver());
  // stop_system_driver does not join the thread, so the end of the loop has to be waited for.
  ASSERT_TRUE(WaitUntil([&] { return !protection_->running(); }));
  EXPECT_TRUE(LiveFilters().empty());
  for (const Json& e : log_.Entries()) EXPECT_NE(e["level"], "WARN") << e.dump();
}

#endif  // __linux__

}  // namespace
}  // namespace zuvo::protect
