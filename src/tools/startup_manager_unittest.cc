/*
 * Runs the manager against a registry file, a folder tree and a command runner that all belong to
 * the test, and checks both the rows shown and the changes made. The fixture's Manager wires these
 * into the object under test; a test fills registry_, csv_, crontab_ or the folders, then lists or
 * manages and looks at the registry, commands_ or log_. Commands can come in from the manager's
 * worker threads, so the runner works under a mutex.
 */
#include "tools/startup_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "core/paths.h"
#include "platform/filesystem.h"
#include "tests/support/test_support.h"

namespace zuvo::tools {
namespace {

using platform::RegRoot;
using platform::RegType;
using platform::RegValue;
using testing::TempDir;

constexpr char kRun[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kRunOff[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run_Disabled";
constexpr char kServices[] = "SYSTEM\\CurrentControlSet\\Services";

const StartupItem* Find(const std::vector<StartupItem>& items, const std::string& id) {
  for (const StartupItem& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// Commands are recorded, never run: the tests change nothing on the machine.
class StartupTest : public ::testing::Test {
 protected:
  // The runner captures this, so the manager must not outlive the fixture. StartupManager cannot
  // be copied; returning it works because the return expression builds the result in place.
  StartupManager Manager(platform::StartupFlavor flavor) {
    StartupManager::Deps deps{log_, *registry_};
    deps.flavor = flavor;
    deps.home = dir_.Child("home");
    deps.system_root = dir_.Child("root");
    deps.use_systemctl = false;
    deps.run = [this](const std::vector<std::string>& argv) {
      std::lock_guard lock(mutex_);
      commands_.push_back(argv);
      platform::CommandResult result;
      result.started = true;
      result.exit_code = 0;
      // In an sc call the third word is the service name, so "sc config Locked ..." matches when
      // refuse_ is "Locked". The size test keeps shorter commands such as "crontab -l" from being
      // indexed past their end.
      if (argv.size() > 2 && refuse_ == argv[2]) {  // the command refuses this entry
        result.exit_code = 5;
        result.output = "Access is denied.\r\n";
      }
      if (argv.size() > 1 && argv[0] == "schtasks" && argv[1] == "/query") result.output = csv_;
      // crontab -l gives the table (none: exit 1); crontab FILE installs FILE.
      if (argv.size() == 2 && argv[0] == "crontab" && argv[1] == "-l") {
        result.exit_code = crontab_ ? 0 : 1;
        result.output = crontab_.value_or("no crontab for tester\n");
      } else if (argv.size() == 2 && argv[0] == "crontab") {
        crontab_ = platform::ReadFileText(argv[1]);
      }
      return result;
    };
    return StartupManager(std::move(deps));
  }

  // Declared first because log_ and registry_ take their paths from it, and members are built in
  // this order.
  TempDir dir_;
  EventLog log_{dir_.Child("Report.json")};
  std::unique_ptr<platform::Registry> registry_ =
      platform::OpenFileRegistry(dir_.Child("registry.json"));
  std::mutex mutex_;
  std::vector<std::vector<std::string>> commands_;
  std::string refuse_;  // the entry name the system's commands refuse to change
  std::string csv_;
  std::optional<std::string> crontab_;
};

TEST_F(StartupTest, RunValueMovesToDisabledAndBackWithItsDataAndDeleteRemovesIt) {
  const std::string data = "\"C:\\Program Files\\Tool\\tool.exe\" --tray";
  // The bar in "Tool|x" is also the separator of the id, so the name has to be read as everything
  // after the key: "Tool|x", not "Tool".
  registry_->Write(RegRoot::kCurrentUser, kRun, "Tool|x", {RegType::kExpandSz, data});
  registry_->Write(RegRoot::kCurrentUser, kRun, "Empty", {RegType::kSz, std::string()});
  StartupManager manager = Manager(platform::StartupFlavor::kWindows);
  const std::string on = std::string("reg|2147483649|") + kRun + "|Tool|x";
  // Disabling moves the value to another key, and the key is part of the id, so the same entry has
  // a new id afterwards and the old one is no longer listed.
  const std::string off = std::string("reg|2147483649|") + kRunOff + "|Tool|x";
  const std::string empty = std::string("reg|2147483649|") + kRun + "|Empty";

  const StartupItem* item = Find(manager.get_startup_list(), on);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->status, "enabled");
  EXPECT_EQ(item->name, "Tool|x");

  EXPECT_TRUE(manager.manage_startup({on, empty}, "disable"));
  std::vector<StartupItem> items = manager.get_startup_list();
  ASSERT_TRUE(Find(items, off));
  EXPECT_EQ(Find(items, off)->status, "disabled");
  EXPECT_FALSE(Find(items, on));
  EXPECT_TRUE(Find(items, empty));  // empty data is never moved
  EXPECT_EQ(std::get<std::string>(registry_->Read(RegRoot::kCurrentUser, kRunOff, "Tool|x")->data),
            data);

  manager.manage_startup({off}, "disable");  // already disabled: nothing changes
  manager.manage_startup({off}, "enable");
  auto back = registry_->Read(RegRoot::kCurrentUser, kRun, "Tool|x");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<std::string>(back->data), data);
  EXPECT_FALSE(registry_->Read(RegRoot::kCurrentUser, kRunOff, "Tool|x"));

  manager.manage_startup({on}, "delete");
  EXPECT_FALSE(registry_->Read(RegRoot::kCurrentUser, kRun, "Tool|x"));
}

TEST_F(StartupTest, AnIdOutsideTheRunKeysIsRefused) {
  registry_->Write(RegRoot::kCurrentUser, "SOFTWARE\\Other", "v", {RegType::kSz, "x"});
  StartupManager manager = Manager(platform::StartupFlavor::kWindows);
  // The first id has the right form but names a key outside the Run keys, the second has no such
  // form at all. Each is refused on its own, which gives the two log entries below.
  EXPECT_FALSE(manager.manage_startup({"reg|2147483649|SOFTWARE\\Other|v", "nonsense"}, "delete"));
  EXPECT_TRUE(registry_->Read(RegRoot::kCurrentUser, "SOFTWARE\\Other", "v"));
  EXPECT_EQ(log_.Entries().size(), 2u);
  EXPECT_EQ(log_.Entries().back().value("action", ""), "manage_startup");
}

TEST_F(StartupTest, ServicesAreFilteredAndManagedThroughSc) {
  // Three of the eight rows are expected on the page: start 2 shows as enabled, 3 and 4 as
  // disabled. The others are left out: Host runs svchost.exe, Sys lies under C:\Windows, Desk has
  // type 272, Boot has start 0 and NoImage names no program.
  struct Service {
    const char* name;
    uint64_t type;
    uint64_t start;
    const char* image;
  } services[] = {
      {"Own", 16, 2, "\"C:\\Apps\\own.exe\" -s"}, {"Demand", 32, 3, "C:\\Apps\\demand.exe"},
      {"Off", 256, 4, "C:\\Apps\\off.exe"},       {"Host", 32, 2, "C:\\x\\svchost.exe -k n"},
      {"Sys", 16, 2, "C:\\Windows\\sys.exe"},     {"Desk", 272, 2, "C:\\Apps\\desk.exe"},
      {"Boot", 16, 0, "C:\\Apps\\boot.exe"},      {"NoImage", 16, 2, ""}};
  for (const Service& s : services) {
    std::string key = std::string(kServices) + "\\" + s.name;
    registry_->Write(RegRoot::kLocalMachine, key, "Type", {RegType::kDword, s.type});
    registry_->Write(RegRoot::kLocalMachine, key, "Start", {RegType::kDword, s.start});
    registry_->Write(RegRoot::kLocalMachine, key, "ImagePath",
                     {RegType::kExpandSz, std::string(s.image)});
  }
  StartupManager manager = Manager(platform::StartupFlavor::kWindows);
  std::vector<StartupItem> items = manager.get_startup_list();
  std::vector<std::string> listed;
  for (const StartupItem& item : items) listed.push_back(item.id + "=" + item.status);
  // The order of registry subkeys is not under test, so the rows are sorted before comparing.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"srv|Demand=disabled", "srv|Off=disabled",
                                              "srv|Own=enabled"}));
  EXPECT_EQ(Find(items, "srv|Own")->path, "C:\\Apps\\own.exe");

  // Listing may run commands too, such as the schtasks query, so the record is emptied before the
  // changes.
  commands_.clear();
  manager.manage_startup({"srv|Demand"}, "enable");
  manager.manage_startup({"srv|Own"}, "delete");
  manager.manage_startup({"srv|Host"}, "disable");  // the system's: refused
  // One call per id keeps the commands in a fixed order. sc takes "start=" and "auto" as two
  // arguments, and the refused Host leaves no command behind.
  EXPECT_EQ(commands_, (std::vector<std::vector<std::string>>{
                           {"sc", "config", "Demand", "start=", "auto"}, {"sc", "delete", "Own"}}));
}

// A change the system's command refuses is a failure the caller hears of
// and the log tells in the command's words; the other ids go on.
TEST_F(StartupTest, ARefusedChangeFailsTheCallAndIsLogged) {
  for (const char* name : {"Own", "Locked"}) {
    std::string key = std::string(kServices) + "\\" + name;
    registry_->Write(RegRoot::kLocalMachine, key, "Type", {RegType::kDword, uint64_t{16}});
    registry_->Write(RegRoot::kLocalMachine, key, "Start", {RegType::kDword, uint64_t{2}});
    registry_->Write(RegRoot::kLocalMachine, key, "ImagePath",
                     {RegType::kExpandSz, std::string("C:\\Apps\\x.exe")});
  }
  refuse_ = "Locked";
  StartupManager manager = Manager(platform::StartupFlavor::kWindows);
  // Shows that Own can be disabled when it is alone, so the false result further down comes from
  // Locked.
  EXPECT_TRUE(manager.manage_startup({"srv|Own"}, "disable"));
  log_.Clear(std::nullopt);
  commands_.clear();
  EXPECT_FALSE(manager.manage_startup({"srv|Locked", "srv|Own"}, "disable"));
  // Only the count is compared, because the two ids may run on separate threads and be recorded in
  // either order.
  EXPECT_EQ(commands_.size(), 2u) << "the other id is processed all the same";
  ASSERT_EQ(log_.Entries().size(), 1u);
  Json warned = log_.Entries()[0];
  EXPECT_EQ(warned["action"], "manage_startup");
  // The line break that ends the command's output is not part of the logged text.
  EXPECT_EQ(warned["detail"], "sc failed (exit code 5): Access is denied.");
}

TEST_F(StartupTest, TasksComeFromTheCsvAndTheirIdsCarryTheFullName) {
  // Three of these rows are listed: Updater, Off and COM. The first tests a comma and doubled
  // quotes inside a field. The repeated header, the task under \Microsoft, the one that runs N/A
  // and the row with four fields are left out.
  csv_ =
      "\"HostName\",\"TaskName\",\"Next Run Time\",\"Status\",\"a\",\"b\",\"c\",\"d\",\"Task To "
      "Run\"\r\n"
      "\"PC\",\"\\Vendor\\Updater, \"\"daily\"\"\",\"N/A\",\"Ready\",\"\",\"\",\"\",\"\","
      "\"\"\"C:\\Apps\\up.exe\"\" /q\"\r\n"
      "\"PC\",\"\\Off\",\"N/A\",\"Disabled\",\"\",\"\",\"\",\"\",\"C:\\Apps\\off.exe\"\r\n"
      "\"HostName\",\"TaskName\",\"Next Run Time\",\"Status\",\"a\",\"b\",\"c\",\"d\",\"Task To "
      "Run\"\r\n"
      "\"PC\",\"\\Microsoft\\Windows\\Defrag\",\"N/A\",\"Ready\",\"\",\"\",\"\",\"\","
      "\"%windir%\\system32\\defrag.exe\"\r\n"
      "\"PC\",\"\\COM\",\"N/A\",\"Ready\",\"\",\"\",\"\",\"\",\"COM handler\"\r\n"
      "\"PC\",\"\\NA\",\"N/A\",\"Ready\",\"\",\"\",\"\",\"\",\"N/A\"\r\n"
      "\"PC\",\"\\Short\",\"N/A\",\"Ready\"\r\n";
  StartupManager manager = Manager(platform::StartupFlavor::kWindows);
  std::vector<StartupItem> items = manager.get_startup_list();
  ASSERT_EQ(items.size(), 3u);
  // The id keeps the whole task path, as schtasks needs it, while the name is what follows the
  // last backslash.
  EXPECT_EQ(items[0].id, "tsk|\\Vendor\\Updater, \"daily\"");
  EXPECT_EQ(items[0].name, "Updater, \"daily\"");
  EXPECT_EQ(items[0].status, "enabled");
  EXPECT_EQ(items[0].path, "C:\\Apps\\up.exe");
  EXPECT_EQ(items[1].status, "disabled");
  // No file path is found in this text, so PathOf hands it back whole.
  EXPECT_EQ(items[2].path, "COM handler");

  commands_.clear();
  manager.manage_startup({items[1].id}, "enable");
  manager.manage_startup({"tsk|\\Microsoft\\Windows\\Defrag"}, "delete");  // refused
  EXPECT_EQ(
      commands_,
      (std::vector<std::vector<std::string>>{{"schtasks", "/change", "/tn", "\\Off", "/enable"}}));
}

#if !defined(_WIN32)
// How the Linux sources appear on the page: in the three types, with the
// first path of what they run, the system's own units left out.
TEST_F(StartupTest, LinuxEntriesShowAsThePagesTypesWithoutTheSystemsUnits) {
  auto put = [&](const std::string& rest, const std::string& content) {
    std::string path = dir_.Child(rest);
    platform::CreateDirectories(ParentPath(path));
    EXPECT_TRUE(platform::WriteFileAtomic(path, content));
    return path;
  };
  std::string entry = put("home/.config/autostart/mine.desktop",
                          "[Desktop Entry]\nName=Mine\nExec=/opt/mine/bin/mine --tray\n");
  // No link enables this unit or the timer below, so both are expected as disabled although each
  // has an Install section.
  put("home/.config/systemd/user/sync.service",
      "[Service]\nExecStart=/opt/sync/syncd --quiet\n[Install]\nWantedBy=default.target\n");
  put("root/usr/lib/systemd/user/vendor.timer",
      "[Timer]\nOnBootSec=5\nUnit=/opt/vendor/run\n[Install]\nWantedBy=timers.target\n");
  put("root/usr/lib/systemd/system/systemd-journald.service",
      "[Service]\nExecStart=/usr/lib/systemd/"
      "systemd-journald\n[Install]\nWantedBy=sysinit.target\n");
  // The schedule word is in neither the id nor the path: the id is built from the command with its
  // arguments, the path from the program alone.
  crontab_ = "@reboot /opt/agent/agent --daemon\n";
  StartupManager manager = Manager(platform::StartupFlavor::kLinux);
  std::vector<std::string> shown;
  for (const StartupItem& item : manager.get_startup_list()) {
    shown.push_back(item.id + " " + item.type + " " + item.status + " " + item.path);
  }
  // Compared unsorted, since the rows come in source order: desktop entry, service, timer, then
  // the crontab.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "xdg|" + entry + " type_reg enabled /opt/mine/bin/mine",
                       "srv|user|sync.service type_srv disabled /opt/sync/syncd",
                       "tsk|user|vendor.timer type_tsk disabled /opt/vendor/run",
                       "cron|/opt/agent/agent --daemon type_tsk enabled /opt/agent/agent"}));
  // No source reported a problem, so the single entry counted below comes from the refusal.
  EXPECT_TRUE(log_.Entries().empty());

  EXPECT_FALSE(manager.manage_startup({"srv|system|systemd-journald.service"}, "disable"));
  ASSERT_EQ(log_.Entries().size(), 1u);
  EXPECT_EQ(log_.Entries()[0]["detail"], "needed by the system: systemd-journald.service");
}
#endif

}  // namespace
}  // namespace zuvo::tools
