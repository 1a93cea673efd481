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
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/command.h"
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

  static bool IsImmutable(const std::string& path) {
    platform::CommandResult r = platform::RunCommand({"lsattr", "-d", path});
    return r.exit_code == 0 &&
           r.output.substr(0, r.output.find(' ')).find('i') != std::string::npos;
  }

  static bool SetImmutable(const std::string& path, bool on) {
    return platform::RunCommand({"chattr", on ? "+i" : "-i", path}).exit_code == 0;
  }

  std::string guarded_file_;
  std::unique_ptr<DriverProtection> protection_;
};

TEST_F(FilterServiceTest, DiskWriteEndsTheChildWithOneEntryAndGuardedWritesFailQuietly) {
  ASSERT_TRUE(protection_->Start()) << protection_->last_error();
  EXPECT_TRUE(protection_->running());
  EXPECT_TRUE(protection_->check_system_driver());
  ASSERT_TRUE(WaitUntil([&] { return protection_->connections() == 1; }));

  auto writer = Child("append", disk_);
  ASSERT_TRUE(writer->WaitExit(std::chrono::seconds(10)));
  ASSERT_TRUE(WaitForBlocks(1));
  Json e = Entries("Driver Block").back();
  EXPECT_EQ(e["level"], "BLOCK");
  EXPECT_EQ(e["code"], 3001);
  EXPECT_EQ(e["pid"], writer->pid());
  EXPECT_EQ(e["source"], NormPath(TestChildProgram()).value());
  EXPECT_EQ(e["target"], disk_);
  EXPECT_EQ(e["hash"], CalcFileHash(TestChildProgram()).value());

  // Reading the disk is allowed and not reported; an openat2 open, whose
  // mode lies in memory the opener may change, is refused without a report.
  EXPECT_EQ(platform::RunCommand({TestChildProgram(), "open-loop", disk_, "1"}).exit_code, 0);
  std::string result = dir_.Child("openat2");
  auto flipper = SpawnedProcess::Start(TestChildProgram(), {"flip-open", disk_, "1", result});
  ASSERT_TRUE(WaitUntil([&] { return platform::PathExists(result); }));
  EXPECT_EQ(platform::ReadFileText(result), "0 1");

  // A guarded file is refused by the kernel itself: the writer is neither
  // told on nor ended, and the file keeps its content.
  auto guarded_writer = Child("append", guarded_file_);
  ASSERT_TRUE(WaitUntil([&] { return IsImmutable(guarded_file_); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(guarded_writer->Exited());
  EXPECT_EQ(platform::ReadFileText(guarded_file_), "settings");
  EXPECT_EQ(platform::FileSize(disk_), 4096u);
  protection_->Stop();
  EXPECT_EQ(Entries("Driver Block").size(), 1u) << log_.Entries().dump();
}

TEST_F(FilterServiceTest, GuardedFileCannotBeChangedByAnyRouteButTheProgramsOwnSaves) {
  std::string outside = dir_.WriteFile("outside.dat", "outside");
  std::string sub = guarded_ + "/sub";
  std::filesystem::create_directories(sub);
  std::string nested = dir_.WriteFile("guarded/sub/nested.dat", "nested");
  // The program's own state files, as they lie in its guarded data folder.
  EventLog data_log(guarded_ + "/Report.json");
  ConfigStore data_config(data_log, guarded_ + "/Config.json");
  ASSERT_TRUE(data_config.Save());
  ASSERT_TRUE(protection_->Start()) << protection_->last_error();
  ASSERT_TRUE(WaitUntil([&] { return protection_->connections() == 1; }));

  const struct {
    const char* route;
    std::string command;
  } routes[] = {
      {"write", "echo x >> " + guarded_file_},
      {"truncate(2)", "truncate -s 0 " + guarded_file_},
      {"rename over", "mv -f " + outside + " " + guarded_file_},
      {"rename away", "mv -f " + guarded_file_ + " " + dir_.Child("moved.dat")},
      {"rename within", "mv -f " + guarded_file_ + " " + guarded_ + "/renamed.dat"},
      {"unlink", "rm -f " + guarded_file_},
      {"link out", "ln " + guarded_file_ + " " + dir_.Child("linked.dat")},
      {"link in", "ln " + outside + " " + guarded_ + "/planted.dat"},
      {"new file", "echo x > " + guarded_ + "/planted.dat"},
      {"new folder", "mkdir " + guarded_ + "/planted"},
      {"mode", "chmod 666 " + guarded_file_},
      {"nested write", "echo x >> " + nested},
      {"folder removed", "rm -rf " + sub},
      {"open by handle", TestChildProgram() + " handle-write " + guarded_file_},
  };
  for (const auto& r : routes) {
    platform::CommandResult result = platform::RunCommand({"/bin/sh", "-c", r.command});
    EXPECT_NE(result.exit_code, 0) << r.route << ": " << result.output;
  }
  EXPECT_EQ(platform::ReadFileText(guarded_file_), "settings");
  EXPECT_EQ(platform::ReadFileText(nested), "nested");
  EXPECT_EQ(platform::ReadFileText(outside), "outside");
  for (const char* name : {"moved.dat", "linked.dat"}) {
    EXPECT_FALSE(platform::PathExists(dir_.Child(name))) << name;
  }
  for (const char* name : {"renamed.dat", "planted.dat", "planted"}) {
    EXPECT_FALSE(platform::PathExists(guarded_ + "/" + name)) << name;
  }

  // The program's own saves, new files and folders work, and stay guarded.
  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomic(guarded_file_, "saved", &error)) << error;
  ASSERT_TRUE(platform::WriteFileAtomic(sub + "/new.json", "{}", &error)) << error;
  ASSERT_TRUE(platform::CreateDirectories(guarded_ + "/made/below", &error)) << error;
  data_config.Put("size", 1234);
  EXPECT_TRUE(data_config.Save());
  data_log.Warn("guarded_save", "warned while guarded");  // journaled at once
  EXPECT_NE(platform::ReadFileText(guarded_ + "/Report.json.journal")
                .value_or("")
                .find("warned while guarded"),
            std::string::npos);
  data_log.Write("INFO", "Saved while guarded", {});
  EXPECT_TRUE(data_log.FlushIfDirty());
  EXPECT_NE(platform::ReadFileText(guarded_ + "/Config.json")->find("1234"), std::string::npos);
  EXPECT_NE(platform::ReadFileText(guarded_ + "/Report.json")->find("Saved while guarded"),
            std::string::npos);
  EXPECT_EQ(platform::ReadFileText(guarded_file_), "saved");
  for (const std::string& file :
       {guarded_file_, sub + "/new.json", guarded_ + "/made", guarded_ + "/Config.json"}) {
    EXPECT_TRUE(IsImmutable(file)) << file;
  }
  EXPECT_NE(platform::RunCommand({"/bin/sh", "-c", "echo x >> " + guarded_file_}).exit_code, 0);

  // Stopping gives every flag back, and the files are plain files again.
  protection_->Stop();
  for (const std::string& file : {guarded_file_, guarded_, sub + "/new.json", guarded_ + "/made"}) {
    EXPECT_FALSE(IsImmutable(file)) << file;
  }
  EXPECT_EQ(platform::RunCommand({"/bin/sh", "-c", "echo x >> " + guarded_file_}).exit_code, 0);
}

TEST_F(FilterServiceTest, WhatWasImmutableBeforeStaysImmutableAfterAKilledFilter) {
  // A quarantined file in a guarded folder is immutable before the filter
  // starts and must stay so whatever becomes of the filter.
  std::string locked = dir_.WriteFile("guarded/locked.dat", "locked");
  ASSERT_TRUE(SetImmutable(locked, true));
  ASSERT_TRUE(protection_->Start()) << protection_->last_error();
  ASSERT_TRUE(WaitUntil([&] { return IsImmutable(guarded_file_); }));
  std::optional<pid_t> pid = PidInFile();
  ASSERT_TRUE(pid);
  kill(*pid, SIGKILL);  // no chance to give its flags back
  ASSERT_TRUE(WaitUntil([&] { return PidInFile() && PidInFile() != pid; }));
  protection_->Stop();
  EXPECT_FALSE(IsImmutable(guarded_file_));
  EXPECT_FALSE(IsImmutable(guarded_));
  EXPECT_TRUE(IsImmutable(locked));
  SetImmutable(locked, false);
}

// The program and its filter died together (a crash, a power cut): the next
// start gives the flags back, and only those the filter set, whether the
// start asks before anything else or the protection is made.
TEST_F(FilterServiceTest, FlagsLeftByADeadFilterAreGivenBackAtTheNextStart) {
  const std::function<void()> next_starts[] = {
      [&] {
        DriverProtection::GiveBackFlagsOfADeadFilter(ProgramFolder(), dir_.path(),
                                                     dir_.Child("run"), {{guarded_}});
      },
      [&] { DriverProtection next_start(MakeDeps(ProgramFolder())); }};
  for (const auto& next_start : next_starts) {
    std::string locked = dir_.WriteFile("guarded/locked.dat", "locked");
    ASSERT_TRUE(SetImmutable(locked, true));
    std::string record =
        dir_.Child("ZUVO_Driver.flags");  // beside the data, as the program keeps it
    auto filter = SpawnedProcess::Start(
        ProgramFolder() + "/zuvofilter",
        {"--socket", dir_.Child("dead.sock"), "--guard", guarded_, "--flag-record", record});
    ASSERT_TRUE(filter);
    ASSERT_TRUE(WaitUntil([&] { return IsImmutable(guarded_file_); }));
    kill(static_cast<pid_t>(filter->pid()), SIGKILL);
    ASSERT_TRUE(filter->WaitExit(std::chrono::seconds(10)));
    EXPECT_TRUE(IsImmutable(guarded_file_));

    next_start();
    EXPECT_FALSE(IsImmutable(guarded_file_));
    EXPECT_FALSE(IsImmutable(guarded_));
    EXPECT_TRUE(IsImmutable(locked));
    EXPECT_FALSE(platform::PathExists(record));
    SetImmutable(locked, false);
  }
}

TEST_F(FilterServiceTest, WhitelistedImageIsNeitherDeniedNorEnded) {
  std::string image = NormPath(TestChildProgram()).value();
  whitelist_ = {image};
  filter_whitelist_ = {image};
  ASSERT_TRUE(protection_->Start()) << protection_->last_error();
  ASSERT_TRUE(WaitUntil([&] { return protection_->connections() == 1; }));

  auto trusted = Child("append", disk_);
  ASSERT_TRUE(WaitUntil([&] { return platform::FileSize(disk_) == 4097u; }));
  // Reports are handled in order: once the later one is blocked, the
  // earlier would have been too.
  auto other = Child("append", disk_, OtherImage());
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
  auto writer = Child("append", disk_, OtherImage());
  ASSERT_TRUE(writer->WaitExit(std::chrono::seconds(10))) << log_.Entries().dump();
  ASSERT_TRUE(WaitForBlocks(1));
  EXPECT_FALSE(reader->Exited());

  config_.Put("block", Json::array({1001}));
  auto second_reader = Child("peek", guarded_file_);
  ASSERT_TRUE(second_reader->WaitExit(std::chrono::seconds(10)));
  ASSERT_TRUE(WaitForBlocks(2));
  EXPECT_EQ(Entries("Driver Block").back()["code"], 1001);
  EXPECT_EQ(Entries("Driver Block").back()["pid"], second_reader->pid());
  EXPECT_EQ(Entries("Driver Block").back()["target"], guarded_file_);
  EXPECT_FALSE(reader->Exited());  // its report came before the change
}

// A filter that is killed or stopped is noticed, said, and started again
// with the whole whitelist; what it guards stays guarded meanwhile.
TEST_F(FilterServiceTest, FilterKilledOrStoppedIsNoticedAndStartedAgain) {
  // Only the driver's copy of the whitelist spares the trusted child here.
  std::string image = NormPath(TestChildProgram()).value();
  filter_whitelist_ = {dir_.Child("elsewhere.exe"), image};
  ASSERT_TRUE(protection_->Start()) << protection_->last_error();
  ASSERT_TRUE(WaitUntil([&] { return protection_->connections() == 1; }));

  const struct {
    int signal;
    const char* detail;
  } cases[] = {{SIGKILL, "ended"}, {SIGSTOP, "stopped"}};
  uint64_t connections = 1;
  size_t warnings = 0;
  for (const auto& c : cases) {
    std::optional<pid_t> first = PidInFile();
    ASSERT_TRUE(first);
    kill(*first, c.signal);
    // Meanwhile nobody can change the guarded file.
    EXPECT_NE(platform::RunCommand({"/bin/sh", "-c", "echo x >> " + guarded_file_}).exit_code, 0);
    ASSERT_TRUE(WaitUntil([&] { return Entries("check_system_driver").size() > warnings; },
                          std::chrono::seconds(2)))
        << c.detail;
    Json warning = Entries("check_system_driver")[warnings++];
    EXPECT_EQ(warning["level"], "WARN");
    EXPECT_NE(warning["detail"].get<std::string>().find(c.detail), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return protection_->connections() == connections + 1; }))
        << c.detail;
    ++connections;
    EXPECT_NE(PidInFile(), first);
    // Running again once the new filter is up; the old one gone, not left
    // stopped (its end may be reaped a moment after the new connection).
    EXPECT_TRUE(WaitUntil([&] { return protection_->running(); })) << c.detail;
    EXPECT_TRUE(WaitUntil([&] { return LiveFilters().size() == 1u; })) << c.detail;
  }

  auto trusted = Child("append", disk_);
  auto other = Child("append", disk_, OtherImage());
  ASSERT_TRUE(other->WaitExit(std::chrono::seconds(10)));
  ASSERT_TRUE(WaitForBlocks(1));
  EXPECT_FALSE(trusted->Exited());
  EXPECT_EQ(Entries("Driver Block").size(), 1u) << log_.Entries().dump();
  EXPECT_TRUE(Entries("pipe_server_thread").empty());
}

// Opens of guarded files hold nobody, whatever a crowd of readers does:
// the program's own open and an outsider's open of the guarded disk are
// answered well within the promised second.
TEST_F(FilterServiceTest, OpensAreAnsweredWithinASecondUnderACrowd) {
  ASSERT_TRUE(protection_->Start()) << protection_->last_error();
  ASSERT_TRUE(WaitUntil([&] { return protection_->connections() == 1; }));
  std::vector<std::unique_ptr<SpawnedProcess>> crowd;
  for (int i = 0; i < 4; ++i) {
    crowd.push_back(
        SpawnedProcess::Start(TestChildProgram(), {"crowd", guarded_file_, "100", "3"}));
    ASSERT_TRUE(crowd.back());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::chrono::duration<double> slowest{0};
  for (int i = 0; i < 10; ++i) {
    for (const std::string& file : {guarded_file_, disk_}) {
      auto start = std::chrono::steady_clock::now();
      platform::CommandResult r =
          platform::RunCommand({TestChildProgram(), "open-loop", file, "1"});
      slowest = std::max<std::chrono::duration<double>>(slowest,
                                                        std::chrono::steady_clock::now() - start);
      EXPECT_EQ(r.exit_code, 0) << file;
    }
  }
  EXPECT_LT(slowest.count(), 1.0);
  for (auto& child : crowd) EXPECT_TRUE(child->WaitExit(std::chrono::seconds(10)));
}

// Two real users: an attacker's reports must name what it really did, and
// a report never ends whoever has its pid later.
class FilterUsersTest : public FilterServiceTest {
 protected:
  void SetUp() override {
    FilterServiceTest::SetUp();
    if (IsSkipped()) return;
    for (auto* user : {&attacker_, &victim_}) {
      *user = "zuvo_t" + std::to_string(getpid() % 100000) + (user == &attacker_ ? "a" : "v");
      platform::CommandResult r =
          platform::RunCommand({"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", *user});
      ASSERT_EQ(r.exit_code, 0) << r.output;
      made_.push_back(*user);
    }
    // The users may reach the guarded file to read it, and this folder.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(guarded_, std::filesystem::perms(0755));
    std::filesystem::permissions(guarded_file_, std::filesystem::perms(0644));
    std::filesystem::create_directories(dir_.Child("drop"));
    std::filesystem::permissions(dir_.Child("drop"), std::filesystem::perms(0777));
  }

  void TearDown() override {
    FilterServiceTest::TearDown();
    for (const std::string& user : made_) platform::RunCommand({"userdel", user});
  }

  std::unique_ptr<SpawnedProcess> AsUser(const std::string& user,
                                         const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--reuid=" + user, "--regid=nogroup", "--clear-groups",
                                    TestChildProgram()};
    all.insert(all.end(), args.begin(), args.end());
    auto child = SpawnedProcess::Start("/usr/bin/setpriv", all);
    EXPECT_TRUE(child);
    return child;
  }

  std::string attacker_, victim_;
  std::vector<std::string> made_;
};

TEST_F(FilterUsersTest, FlagFlippingOpenerIsReportedAsAReadAndNotEnded) {
  ASSERT_TRUE(protection_->Start()) << protection_->last_error();
  ASSERT_TRUE(WaitUntil([&] { return protection_->connections() == 1; }));
  std::string result = dir_.Child("drop/result");
  auto opener = AsUser(attacker_, {"flip-open", guarded_file_, "2000", result});
  ASSERT_TRUE(WaitUntil([&] { return platform::PathExists(result); }));
  std::string counts = platform::ReadFileText(result).value_or("");
  int opened = std::atoi(counts.c_str());
  EXPECT_GT(opened, 0) << counts;
  // Reads reported as writes would end it under the default list.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(opener->Exited());
  EXPECT_TRUE(Entries("Driver Block").empty()) << log_.Entries().dump();
  EXPECT_EQ(platform::ReadFileText(guarded_file_), "settings");

  // What it did was reading: with reads blocking, it is ended as a reader.
  config_.Put("block", Json::array({1001}));
  auto reader = AsUser(attacker_, {"flip-open", guarded_file_, "2000", dir_.Child("drop/again")});
  ASSERT_TRUE(reader->WaitExit(std::chrono::seconds(10)));
  ASSERT_TRUE(WaitForBlocks(1));
  EXPECT_EQ(Entries("Driver Block")[0]["code"], 1001);
  EXPECT_EQ(Entries("Driver Block")[0]["pid"], reader->pid());
  EXPECT_FALSE(opener->Exited());
}

TEST_F(FilterUsersTest, ReportOfAProcessGoneNeverEndsTheOneWithItsPidNow) {
  // The attacker's process as the filter hands it over, then gone; a report
  // naming the victim's pid comes with it, as after the pid was reused.
  auto attacker = AsUser(attacker_, {"sleep"});
  int handed = open(("/proc/" + std::to_string(attacker->pid())).c_str(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(handed, 0);
  attacker.reset();  // ended and reaped
  auto victim = AsUser(victim_, {"sleep"});
  DriverProtection protection(MakeDeps(ProgramFolder()));
  config_.Put("block", Json::array({1001}));
  platform::HandedProcess process{true, platform::ProcessHandle::Adopt(handed)};
  EXPECT_FALSE(process.process);  // gone
  protection.handle_message({1001, victim->pid(), guarded_file_}, std::move(process));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(victim->Exited());
  auto blocks = Entries("Driver Block");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["source"], "Unknown");

  // The same report with the victim's own process handed over ends it.
  int own =
      open(("/proc/" + std::to_string(victim->pid())).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  protection.handle_message({1001, victim->pid(), guarded_file_},
                            {true, platform::ProcessHandle::Adopt(own)});
  EXPECT_TRUE(victim->WaitExit(std::chrono::seconds(10)));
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
