#include "tools/startup_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/paths.h"
#include "platform/filesystem.h"
#include "tests/support/test_support.h"
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_users.h"
#endif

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
  registry_->Write(RegRoot::kCurrentUser, kRun, "Tool|x", {RegType::kExpandSz, data});
  registry_->Write(RegRoot::kCurrentUser, kRun, "Empty", {RegType::kSz, std::string()});
  StartupManager manager = Manager(platform::StartupFlavor::kWindows);
  const std::string on = std::string("reg|2147483649|") + kRun + "|Tool|x";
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
  EXPECT_FALSE(manager.manage_startup({"reg|2147483649|SOFTWARE\\Other|v", "nonsense"}, "delete"));
  EXPECT_TRUE(registry_->Read(RegRoot::kCurrentUser, "SOFTWARE\\Other", "v"));
  EXPECT_EQ(log_.Entries().size(), 2u);
  EXPECT_EQ(log_.Entries().back().value("action", ""), "manage_startup");
}

TEST_F(StartupTest, ServicesAreFilteredAndManagedThroughSc) {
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
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"srv|Demand=disabled", "srv|Off=disabled",
                                              "srv|Own=enabled"}));
  EXPECT_EQ(Find(items, "srv|Own")->path, "C:\\Apps\\own.exe");

  commands_.clear();
  manager.manage_startup({"srv|Demand"}, "enable");
  manager.manage_startup({"srv|Own"}, "delete");
  manager.manage_startup({"srv|Host"}, "disable");  // the system's: refused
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
  EXPECT_TRUE(manager.manage_startup({"srv|Own"}, "disable"));
  log_.Clear(std::nullopt);
  commands_.clear();
  EXPECT_FALSE(manager.manage_startup({"srv|Locked", "srv|Own"}, "disable"));
  EXPECT_EQ(commands_.size(), 2u) << "the other id is processed all the same";
  ASSERT_EQ(log_.Entries().size(), 1u);
  Json warned = log_.Entries()[0];
  EXPECT_EQ(warned["action"], "manage_startup");
  EXPECT_EQ(warned["detail"], "sc failed (exit code 5): Access is denied.");
}

TEST_F(StartupTest, TasksComeFromTheCsvAndTheirIdsCarryTheFullName) {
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
  EXPECT_EQ(items[0].id, "tsk|\\Vendor\\Updater, \"daily\"");
  EXPECT_EQ(items[0].name, "Updater, \"daily\"");
  EXPECT_EQ(items[0].status, "enabled");
  EXPECT_EQ(items[0].path, "C:\\Apps\\up.exe");
  EXPECT_EQ(items[1].status, "disabled");
  EXPECT_EQ(items[2].path, "COM handler");

  commands_.clear();
  manager.manage_startup({items[1].id}, "enable");
  manager.manage_startup({"tsk|\\Microsoft\\Windows\\Defrag"}, "delete");  // refused
  EXPECT_EQ(
      commands_,
      (std::vector<std::vector<std::string>>{{"schtasks", "/change", "/tn", "\\Off", "/enable"}}));
}

#if !defined(_WIN32)
class LinuxStartupTest : public StartupTest {
 protected:
  std::string Put(const std::string& path, const std::string& content) {
    platform::CreateDirectories(ParentPath(path));
    EXPECT_TRUE(platform::WriteFileAtomic(path, content));
    return path;
  }
  std::string Home(const std::string& rest) { return JoinPath(dir_.Child("home"), rest); }
  std::string Root(const std::string& rest) { return JoinPath(dir_.Child("root"), rest); }
};

TEST_F(LinuxStartupTest, AutostartEntriesAreListedDisabledAndEnabledAgain) {
  std::string mine = Put(Home(".config/autostart/mine.desktop"),
                         "[Desktop Entry]\nName=Mine\nExec=/opt/mine/bin/mine --tray\n"
                         "X-GNOME-Autostart-enabled=true\n[Desktop Action x]\nHidden=false\n");
  std::string shared = Put(Root("etc/xdg/autostart/shared.desktop"),
                           "[Desktop Entry]\nName=Shared\nExec=/usr/bin/shared\n");
  StartupManager manager = Manager(platform::StartupFlavor::kLinux);
  std::vector<StartupItem> items = manager.get_startup_list();
  ASSERT_TRUE(Find(items, "xdg|" + mine));
  EXPECT_EQ(Find(items, "xdg|" + mine)->path, "/opt/mine/bin/mine");
  ASSERT_TRUE(Find(items, "xdg|" + shared));
  EXPECT_EQ(Find(items, "xdg|" + shared)->type, "type_reg");

  manager.manage_startup({"xdg|" + mine, "xdg|" + shared}, "disable");
  items = manager.get_startup_list();
  std::string override_file = Home(".config/autostart/shared.desktop");
  ASSERT_TRUE(Find(items, "xdg|" + mine));
  EXPECT_EQ(Find(items, "xdg|" + mine)->status, "disabled");
  ASSERT_TRUE(Find(items, "xdg|" + override_file));  // the user's copy stands in
  EXPECT_EQ(Find(items, "xdg|" + override_file)->status, "disabled");
  EXPECT_FALSE(Find(items, "xdg|" + shared));
  EXPECT_EQ(*platform::ReadFileText(shared),
            "[Desktop Entry]\nName=Shared\nExec=/usr/bin/shared\n");

  manager.manage_startup({"xdg|" + mine, "xdg|" + override_file}, "enable");
  for (const StartupItem& item : manager.get_startup_list()) {
    if (item.type == "type_reg") EXPECT_EQ(item.status, "enabled") << item.id;
  }
  manager.manage_startup({"xdg|" + mine}, "delete");
  EXPECT_FALSE(platform::PathExists(mine));
  // Outside the autostart folders: refused.
  std::string elsewhere = Put(Home("other/x.desktop"), "[Desktop Entry]\n");
  manager.manage_startup(
      {"xdg|" + elsewhere, "xdg|" + Home(".config/autostart/../../other/x.desktop")}, "delete");
  EXPECT_TRUE(platform::PathExists(elsewhere));
}

TEST_F(LinuxStartupTest, UserUnitsAreDisabledAndEnabledOnTheirLinks) {
  std::string unit = Put(Home(".config/systemd/user/sync.service"),
                         "[Service]\nExecStart=-/opt/sync/syncd --quiet\n"
                         "[Install]\nWantedBy=default.target\n");
  Put(Root("usr/lib/systemd/user/vendor.timer"),
      "[Timer]\nOnBootSec=5\n[Install]\nWantedBy=timers.target\n");
  Put(Root("usr/lib/systemd/system/systemd-journald.service"),
      "[Service]\nExecStart=/usr/lib/systemd/"
      "systemd-journald\n[Install]\nWantedBy=sysinit.target\n");
  std::string link = Home(".config/systemd/user/default.target.wants/sync.service");
  platform::CreateDirectories(ParentPath(link));
  std::filesystem::create_symlink(unit, link);

  StartupManager manager = Manager(platform::StartupFlavor::kLinux);
  std::vector<StartupItem> items = manager.get_startup_list();
  const StartupItem* sync = Find(items, "srv|user|sync.service");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->status, "enabled");
  EXPECT_EQ(sync->path, "/opt/sync/syncd");
  ASSERT_TRUE(Find(items, "tsk|user|vendor.timer"));
  EXPECT_EQ(Find(items, "tsk|user|vendor.timer")->status, "disabled");
  EXPECT_FALSE(Find(items, "srv|system|systemd-journald.service"));

  manager.manage_startup({"srv|user|sync.service"}, "disable");
  EXPECT_FALSE(platform::PathExists(link));
  EXPECT_TRUE(platform::PathExists(unit));
  EXPECT_EQ(Find(manager.get_startup_list(), "srv|user|sync.service")->status, "disabled");

  manager.manage_startup({"srv|user|sync.service", "tsk|user|vendor.timer"}, "enable");
  items = manager.get_startup_list();
  EXPECT_EQ(Find(items, "srv|user|sync.service")->status, "enabled");
  EXPECT_EQ(Find(items, "tsk|user|vendor.timer")->status, "enabled");
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), unit);

  manager.manage_startup({"srv|system|systemd-journald.service"}, "disable");  // refused
  manager.manage_startup({"srv|user|sync.service"}, "delete");
  EXPECT_FALSE(platform::PathExists(unit));
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  for (const auto& argv : commands_) EXPECT_NE(argv[0], "systemctl");  // none without systemd
}

// A user's ~/.config/autostart that is, or becomes after the listing, a
// link to a folder of root's: root neither rewrites nor deletes what is
// there.
TEST_F(LinuxStartupTest, ALinkedAutostartFolderIsLeftAlone) {
  std::unique_ptr<testing::TestUser> user = testing::TestUser::Create("auto");
  if (!user) GTEST_SKIP() << "needs root to make a user";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const std::string kEntry = "[Desktop Entry]\nName=Root\nExec=/usr/bin/root-tool\n";
  const std::string root_folder = dir_.Child("root-only");
  const std::string keep = Put(JoinPath(root_folder, "keep.desktop"), kEntry);
  const std::string gone = Put(JoinPath(root_folder, "gone.desktop"), kEntry);
  const std::string config = Home(".config");
  const std::string autostart = Home(".config/autostart");
  ASSERT_TRUE(platform::CreateDirectories(config));
  ASSERT_TRUE(user->Own(Home("")) && user->Own(config));
  auto link_autostart = [&] {
    return user->Run([&] {
      std::string aside = autostart + ".real";
      ::rename(autostart.c_str(), aside.c_str());
      return ::symlink(root_folder.c_str(), autostart.c_str()) == 0 ? 0 : 1;
    });
  };
  for (bool linked_before_listing : {true, false}) {
    SCOPED_TRACE(linked_before_listing ? "linked when listed" : "linked after listing");
    ::unlink(autostart.c_str());
    ASSERT_EQ(user->Run([&] {
      ::mkdir(autostart.c_str(), 0755);
      int ok = 0;
      for (const char* name : {"keep.desktop", "gone.desktop"}) {
        ok |= platform::WriteFileAtomic(JoinPath(autostart, name), "[Desktop Entry]\nName=U\n") ? 0
                                                                                                : 1;
      }
      return ok;
    }),
              0);
    if (linked_before_listing) ASSERT_EQ(link_autostart(), 0);
    StartupManager manager = Manager(platform::StartupFlavor::kLinux);
    manager.get_startup_list();
    if (!linked_before_listing) ASSERT_EQ(link_autostart(), 0);

    manager.manage_startup({"xdg|" + JoinPath(autostart, "keep.desktop")}, "disable");
    manager.manage_startup({"xdg|" + JoinPath(autostart, "gone.desktop")}, "delete");

    EXPECT_EQ(platform::ReadFileText(keep).value_or(""), kEntry);
    EXPECT_EQ(platform::ReadFileText(gone).value_or(""), kEntry);
    ::unlink(autostart.c_str());
    std::filesystem::remove_all(autostart + ".real");
  }
}

// The table handed to crontab is written in the program's own folder when
// it has one, out of reach of the user whose home it would otherwise be in.
TEST_F(LinuxStartupTest, TheCrontabFileIsWrittenInTheProgramsOwnFolder) {
  crontab_ = "@reboot /opt/agent/agent\n";
  StartupManager::Deps deps{log_, *registry_};
  deps.flavor = platform::StartupFlavor::kLinux;
  deps.home = dir_.Child("home");
  deps.system_root = dir_.Child("root");
  deps.use_systemctl = false;
  deps.work_folder = dir_.Child("data");
  std::vector<std::string> installed;
  deps.run = [&](const std::vector<std::string>& argv) {
    platform::CommandResult result;
    result.started = true;
    result.exit_code = 0;
    if (argv.size() == 2 && argv[1] == "-l") {
      result.output = *crontab_;
    } else if (argv.size() == 2) {
      installed.push_back(argv[1]);
      crontab_ = platform::ReadFileText(argv[1]);
    }
    return result;
  };
  StartupManager manager(std::move(deps));
  manager.manage_startup({"cron|/opt/agent/agent"}, "disable");
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(ParentPath(installed[0]), dir_.Child("data"));
  EXPECT_EQ(*crontab_, "#zuvo-disabled @reboot /opt/agent/agent\n");
  EXPECT_FALSE(platform::PathExists(installed[0]));
  EXPECT_FALSE(platform::PathExists(Home(".config/zuvo-crontab")));
}

TEST_F(LinuxStartupTest, RebootLinesOfTheCrontabAreSwitchedAndDeletedAndTheRestKept) {
  StartupManager manager = Manager(platform::StartupFlavor::kLinux);
  EXPECT_FALSE(Find(manager.get_startup_list(), "cron|/opt/agent/agent --daemon"));  // no crontab

  const std::string head = "# m h dom mon dow command\nMAILTO=\"\"\n*/5 * * * * /usr/bin/poll\n";
  crontab_ = head + "@reboot /opt/agent/agent --daemon\n@reboot\t/home/u/other.sh\n";
  std::vector<StartupItem> items = manager.get_startup_list();
  const StartupItem* agent = Find(items, "cron|/opt/agent/agent --daemon");
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->status, "enabled");
  EXPECT_EQ(agent->path, "/opt/agent/agent");
  EXPECT_EQ(agent->type, "type_tsk");
  ASSERT_TRUE(Find(items, "cron|/home/u/other.sh"));

  manager.manage_startup({"cron|/opt/agent/agent --daemon"}, "disable");
  EXPECT_EQ(*crontab_, head +
                           "#zuvo-disabled @reboot /opt/agent/agent --daemon\n"
                           "@reboot\t/home/u/other.sh\n");
  EXPECT_EQ(Find(manager.get_startup_list(), "cron|/opt/agent/agent --daemon")->status, "disabled");
  manager.manage_startup({"cron|/opt/agent/agent --daemon"}, "enable");
  manager.manage_startup({"cron|/home/u/other.sh"}, "delete");
  EXPECT_EQ(*crontab_, head + "@reboot /opt/agent/agent --daemon\n");

  // A start the table does not hold is refused and changes nothing.
  manager.manage_startup({"cron|/usr/bin/poll"}, "delete");
  EXPECT_EQ(*crontab_, head + "@reboot /opt/agent/agent --daemon\n");
  EXPECT_EQ(log_.size(), 1u);
  EXPECT_FALSE(platform::PathExists(Home(".config/zuvo-crontab")));
}
#endif

}  // namespace
}  // namespace zuvo::tools
