#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"
#include "tests/support/test_support.h"
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_users.h"
#endif

namespace zuvo::platform {
namespace {

using testing::TempDir;

const AutostartItem* Find(const AutostartListing& listing, const std::string& id) {
  for (const AutostartItem& item : listing.items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

#if defined(_WIN32)
constexpr char kRun[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kRunOff[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run_Disabled";

// Against the system's own registry (the test prefix's, under Wine), with a
// value name no one else uses, removed again at the end.
TEST(AutostartWindowsTest, RunValueIsListedDisabledAndEnabledInTheSystemRegistry) {
  std::unique_ptr<Registry> registry = OpenSystemRegistry({});
  const std::string name = "ZuvoAutostartTest-" + std::to_string(ProcessId());
  const std::string data = "\"C:\\Apps\\probe.exe\" --hidden";
  ASSERT_TRUE(registry->Write(RegRoot::kCurrentUser, kRun, name, {RegType::kSz, data}));
  AutostartSetup setup{*registry};
  setup.run = [](const std::vector<std::string>&) { return CommandResult{}; };
  Autostart autostart(StartupFlavor::kWindows, std::move(setup));
  const std::string on = std::string("reg|2147483649|") + kRun + "|" + name;
  const std::string off = std::string("reg|2147483649|") + kRunOff + "|" + name;

  AutostartListing listing = autostart.List();
  const AutostartItem* item = Find(listing, on);
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->enabled);
  EXPECT_EQ(item->kind, AutostartKind::kRunValue);
  EXPECT_EQ(item->scope, AutostartScope::kUser);
  EXPECT_EQ(item->command_line, data);
  EXPECT_EQ(listing.problems.size(), 1u) << "schtasks could not run: told, not hidden";

  EXPECT_TRUE(autostart.Disable(on).ok());
  EXPECT_FALSE(registry->Read(RegRoot::kCurrentUser, kRun, name));
  listing = autostart.List();
  ASSERT_TRUE(Find(listing, off));
  EXPECT_FALSE(Find(listing, off)->enabled);
  EXPECT_FALSE(Find(listing, on));

  EXPECT_TRUE(autostart.Enable(off).ok());
  std::optional<RegValue> back = registry->Read(RegRoot::kCurrentUser, kRun, name);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<std::string>(back->data), data);
  EXPECT_FALSE(registry->Read(RegRoot::kCurrentUser, kRunOff, name));
  listing = autostart.List();
  ASSERT_TRUE(Find(listing, on));
  EXPECT_TRUE(Find(listing, on)->enabled);

  EXPECT_TRUE(autostart.Remove(on).ok());
  EXPECT_FALSE(registry->Read(RegRoot::kCurrentUser, kRun, name));
  EXPECT_FALSE(autostart.Remove(on).ok()) << "nothing left to delete";
}
#else

// Each source's changes on a scratch home and system root, with the real
// command runner finding stand-ins for the system's commands first on PATH.
class AutostartLinuxTest : public ::testing::Test {
 protected:
  Autostart Make(bool use_systemctl) {
    AutostartSetup setup{*registry_};
    setup.home = Home("");
    setup.system_root = dir_.Child("root");
    setup.use_systemctl = use_systemctl;
    setup.work_folder = dir_.Child("data");
    return Autostart(StartupFlavor::kLinux, std::move(setup));
  }

  // A stand-in `name` on PATH that runs `script` (sh).
  void FakeCommand(const std::string& name, const std::string& script) {
    std::string file = dir_.WriteFile("bin/" + name, "#!/bin/sh\n" + script);
    ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
  }

  std::string Put(const std::string& path, const std::string& content) {
    CreateDirectories(NativePathRules::Parent(path));
    EXPECT_TRUE(WriteFileAtomic(path, content));
    return path;
  }
  std::string Home(const std::string& rest) {
    return NativePathRules::Join(dir_.Child("home"), rest);
  }
  std::string Root(const std::string& rest) {
    return NativePathRules::Join(dir_.Child("root"), rest);
  }

  TempDir dir_;
  std::unique_ptr<Registry> registry_ = OpenFileRegistry(dir_.Child("registry.json"));
  testing::ScopedEnv path_{"PATH",
                           dir_.Child("bin") + ":" + GetEnv("PATH").value_or("/usr/bin:/bin")};
};

TEST_F(AutostartLinuxTest, DesktopEntriesAreListedSwitchedAndDeleted) {
  std::string mine = Put(Home(".config/autostart/mine.desktop"),
                         "[Desktop Entry]\nName=Mine\nExec=/opt/mine/bin/mine --tray\n"
                         "X-GNOME-Autostart-enabled=true\n[Desktop Action x]\nHidden=false\n");
  const std::string kShared = "[Desktop Entry]\nName=Shared\nExec=/usr/bin/shared\n";
  std::string shared = Put(Root("etc/xdg/autostart/shared.desktop"), kShared);
  Autostart autostart = Make(false);
  AutostartListing listing = autostart.List();
  const AutostartItem* item = Find(listing, "xdg|" + mine);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, AutostartKind::kDesktopEntry);
  EXPECT_EQ(item->scope, AutostartScope::kUser);
  EXPECT_EQ(item->name, "Mine");
  EXPECT_EQ(item->command_line, "/opt/mine/bin/mine --tray");
  ASSERT_TRUE(Find(listing, "xdg|" + shared));
  EXPECT_EQ(Find(listing, "xdg|" + shared)->scope, AutostartScope::kSystem);

  EXPECT_TRUE(autostart.Disable("xdg|" + mine).ok());
  EXPECT_TRUE(autostart.Disable("xdg|" + shared).ok());
  std::string override_file = Home(".config/autostart/shared.desktop");
  listing = autostart.List();
  ASSERT_TRUE(Find(listing, "xdg|" + mine));
  EXPECT_FALSE(Find(listing, "xdg|" + mine)->enabled);
  ASSERT_TRUE(Find(listing, "xdg|" + override_file));  // the user's copy stands in
  EXPECT_FALSE(Find(listing, "xdg|" + override_file)->enabled);
  EXPECT_FALSE(Find(listing, "xdg|" + shared));
  EXPECT_EQ(*ReadFileText(shared), kShared);

  EXPECT_TRUE(autostart.Enable("xdg|" + mine).ok());
  EXPECT_TRUE(autostart.Enable("xdg|" + override_file).ok());
  for (const AutostartItem& entry : autostart.List().items) EXPECT_TRUE(entry.enabled) << entry.id;
  EXPECT_TRUE(autostart.Remove("xdg|" + mine).ok());
  EXPECT_FALSE(PathExists(mine));
  // Outside the autostart folders: refused.
  std::string elsewhere = Put(Home("other/x.desktop"), "[Desktop Entry]\n");
  for (const std::string& file : {elsewhere, Home(".config/autostart/../../other/x.desktop")}) {
    EXPECT_FALSE(autostart.Remove("xdg|" + file).ok()) << file;
  }
  EXPECT_TRUE(PathExists(elsewhere));
}

TEST_F(AutostartLinuxTest, UserUnitsAreSwitchedOnTheirLinksWithoutSystemd) {
  std::string unit = Put(Home(".config/systemd/user/sync.service"),
                         "[Service]\nExecStart=-/opt/sync/syncd --quiet\n"
                         "[Install]\nWantedBy=default.target\n");
  Put(Root("usr/lib/systemd/user/vendor.timer"),
      "[Timer]\nOnBootSec=5\n[Install]\nWantedBy=timers.target\n");
  std::string link = Home(".config/systemd/user/default.target.wants/sync.service");
  CreateDirectories(NativePathRules::Parent(link));
  std::filesystem::create_symlink(unit, link);
  const std::string ran = dir_.Child("systemctl-ran");
  FakeCommand("systemctl", "touch '" + ran + "'\n");

  Autostart autostart = Make(false);
  AutostartListing listing = autostart.List();
  const AutostartItem* sync = Find(listing, "srv|user|sync.service");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->kind, AutostartKind::kSystemdUnit);
  EXPECT_TRUE(sync->enabled);
  EXPECT_EQ(sync->command_line, "/opt/sync/syncd --quiet");
  const AutostartItem* timer = Find(listing, "tsk|user|vendor.timer");
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->kind, AutostartKind::kSystemdTimer);
  EXPECT_FALSE(timer->enabled);

  EXPECT_TRUE(autostart.Disable("srv|user|sync.service").ok());
  EXPECT_FALSE(PathExists(link));
  EXPECT_TRUE(PathExists(unit));
  EXPECT_FALSE(Find(autostart.List(), "srv|user|sync.service")->enabled);

  EXPECT_TRUE(autostart.Enable("srv|user|sync.service").ok());
  EXPECT_TRUE(autostart.Enable("tsk|user|vendor.timer").ok());
  listing = autostart.List();
  EXPECT_TRUE(Find(listing, "srv|user|sync.service")->enabled);
  EXPECT_TRUE(Find(listing, "tsk|user|vendor.timer")->enabled);
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), unit);

  EXPECT_TRUE(autostart.Remove("srv|user|sync.service").ok());
  EXPECT_FALSE(PathExists(unit));
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(PathExists(ran)) << "no systemctl without systemd";
}

// A user's ~/.config/autostart that is, or becomes after the listing, a
// link to a folder of root's: root neither rewrites nor deletes what is
// there.
TEST_F(AutostartLinuxTest, ALinkedAutostartFolderIsLeftAlone) {
  std::unique_ptr<testing::TestUser> user = testing::TestUser::Create("auto");
  if (!user) GTEST_SKIP() << "needs root to make a user";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const std::string kEntry = "[Desktop Entry]\nName=Root\nExec=/usr/bin/root-tool\n";
  const std::string root_folder = dir_.Child("root-only");
  const std::string keep = Put(NativePathRules::Join(root_folder, "keep.desktop"), kEntry);
  const std::string gone = Put(NativePathRules::Join(root_folder, "gone.desktop"), kEntry);
  const std::string config = Home(".config");
  const std::string autostart_folder = Home(".config/autostart");
  ASSERT_TRUE(CreateDirectories(config));
  ASSERT_TRUE(user->Own(Home("")) && user->Own(config));
  auto link_autostart = [&] {
    return user->Run([&] {
      std::string aside = autostart_folder + ".real";
      ::rename(autostart_folder.c_str(), aside.c_str());
      return ::symlink(root_folder.c_str(), autostart_folder.c_str()) == 0 ? 0 : 1;
    });
  };
  for (bool linked_before_listing : {true, false}) {
    SCOPED_TRACE(linked_before_listing ? "linked when listed" : "linked after listing");
    ::unlink(autostart_folder.c_str());
    ASSERT_EQ(user->Run([&] {
      ::mkdir(autostart_folder.c_str(), 0755);
      int failed = 0;
      for (const char* name : {"keep.desktop", "gone.desktop"}) {
        std::string file = NativePathRules::Join(autostart_folder, name);
        failed |= WriteFileAtomic(file, "[Desktop Entry]\nName=U\n") ? 0 : 1;
      }
      return failed;
    }),
              0);
    if (linked_before_listing) {
      ASSERT_EQ(link_autostart(), 0);
    }
    Autostart autostart = Make(false);
    autostart.List();
    if (!linked_before_listing) {
      ASSERT_EQ(link_autostart(), 0);
    }

    EXPECT_FALSE(
        autostart.Disable("xdg|" + NativePathRules::Join(autostart_folder, "keep.desktop")).ok());
    EXPECT_FALSE(
        autostart.Remove("xdg|" + NativePathRules::Join(autostart_folder, "gone.desktop")).ok());

    EXPECT_EQ(ReadFileText(keep).value_or(""), kEntry);
    EXPECT_EQ(ReadFileText(gone).value_or(""), kEntry);
    ::unlink(autostart_folder.c_str());
    std::filesystem::remove_all(autostart_folder + ".real");
  }
}

// The stand-in crontab keeps the user's table in a file and notes each
// file it installs. The table handed over is written in the program's own
// folder, out of reach of the user whose home it would otherwise be in.
TEST_F(AutostartLinuxTest, RebootLinesOfTheCrontabAreSwitchedAndDeletedAndTheRestKept) {
  const std::string table = dir_.Child("spool");
  const std::string installs = dir_.Child("installs");
  FakeCommand("crontab",
              "if [ \"$1\" = -l ]; then\n"
              "  [ -f '" +
                  table +
                  "' ] || { echo 'no crontab for tester' >&2; exit 1; }\n"
                  "  exec cat '" +
                  table +
                  "'\nfi\n"
                  "echo \"$1\" >> '" +
                  installs + "'\nexec cp \"$1\" '" + table + "'\n");
  Autostart autostart = Make(false);
  EXPECT_TRUE(autostart.List().items.empty());  // no crontab yet

  const std::string head = "# m h dom mon dow command\nMAILTO=\"\"\n*/5 * * * * /usr/bin/poll\n";
  ASSERT_TRUE(WriteFileAtomic(
      table, head + "@reboot /opt/agent/agent --daemon\n@reboot\t/home/u/other.sh\n"));
  AutostartListing listing = autostart.List();
  const AutostartItem* agent = Find(listing, "cron|/opt/agent/agent --daemon");
  ASSERT_TRUE(agent);
  EXPECT_TRUE(agent->enabled);
  EXPECT_EQ(agent->kind, AutostartKind::kCrontabLine);
  EXPECT_EQ(agent->command_line, "/opt/agent/agent --daemon");
  ASSERT_TRUE(Find(listing, "cron|/home/u/other.sh"));

  EXPECT_TRUE(autostart.Disable("cron|/opt/agent/agent --daemon").ok());
  EXPECT_EQ(ReadFileText(table).value_or(""),
            head +
                "#zuvo-disabled @reboot /opt/agent/agent --daemon\n"
                "@reboot\t/home/u/other.sh\n");
  EXPECT_FALSE(Find(autostart.List(), "cron|/opt/agent/agent --daemon")->enabled);
  EXPECT_TRUE(autostart.Enable("cron|/opt/agent/agent --daemon").ok());
  EXPECT_TRUE(autostart.Remove("cron|/home/u/other.sh").ok());
  EXPECT_EQ(ReadFileText(table).value_or(""), head + "@reboot /opt/agent/agent --daemon\n");

  // A start the table does not hold is refused and changes nothing.
  EXPECT_FALSE(autostart.Remove("cron|/usr/bin/poll").ok());
  EXPECT_EQ(ReadFileText(table).value_or(""), head + "@reboot /opt/agent/agent --daemon\n");

  std::istringstream installed(ReadFileText(installs).value_or(""));
  int count = 0;
  for (std::string file; std::getline(installed, file); ++count) {
    EXPECT_EQ(NativePathRules::Parent(file), dir_.Child("data"));
    EXPECT_FALSE(PathExists(file)) << "removed once installed";
  }
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(PathExists(Home(".config/zuvo-crontab")));
}

TEST_F(AutostartLinuxTest, AnAutostartEntryThatCannotBeWrittenIsAFailedChange) {
  const std::string entry = "[Desktop Entry]\nName=Shared\nExec=/usr/bin/shared\n";
  std::string shared = Put(Root("etc/xdg/autostart/shared.desktop"), entry);
  std::string mine = Put(Home(".config/autostart/mine.desktop"), entry);
  Autostart autostart = Make(false);
  AutostartListing listing = autostart.List();
  ASSERT_TRUE(Find(listing, "xdg|" + shared));
  ASSERT_TRUE(Find(listing, "xdg|" + mine));

  // The user's entry replaced after the listing is not the one listed.
  Put(mine, entry);
  AutostartStatus removed = autostart.Remove("xdg|" + mine);
  EXPECT_FALSE(removed.ok());
  EXPECT_TRUE(IsRegularFile(mine));

  // The user's folder, where a system entry is switched off, is a file.
  ASSERT_TRUE(RemoveFile(mine));
  std::filesystem::remove_all(Home(".config/autostart"));
  Put(Home(".config/autostart"), "not a folder");
  AutostartStatus disabled = autostart.Disable("xdg|" + shared);
  EXPECT_FALSE(disabled.ok());
  EXPECT_NE(disabled.reason().find(Home(".config/autostart")), std::string::npos)
      << disabled.reason();
  EXPECT_EQ(ReadFileText(shared).value_or(""), entry);
}

TEST_F(AutostartLinuxTest, AUnitChangeSystemctlOrTheLinksRefuseIsAFailedChange) {
  Put(Home(".config/systemd/user/sync.service"),
      "[Service]\nExecStart=/opt/sync/syncd\n[Install]\nWantedBy=default.target\n");
  FakeCommand("systemctl", "echo \"Failed to disable unit: Access denied\" >&2\nexit 1\n");
  AutostartStatus by_systemctl = Make(true).Disable("srv|user|sync.service");
  EXPECT_FALSE(by_systemctl.ok());
  EXPECT_EQ(by_systemctl.reason(),
            "systemctl failed (exit code 1): Failed to disable unit: Access denied");

  // Without systemd the link is made by hand, where a file is in the way.
  Put(Home(".config/systemd/user/default.target.wants"), "not a folder");
  Autostart by_links = Make(false);
  AutostartStatus enabled = by_links.Enable("srv|user|sync.service");
  EXPECT_FALSE(enabled.ok());
  AutostartListing listing = by_links.List();
  ASSERT_TRUE(Find(listing, "srv|user|sync.service"));
  EXPECT_FALSE(Find(listing, "srv|user|sync.service")->enabled);
}

TEST_F(AutostartLinuxTest, ACrontabThatFailsIsAFailedChangeOrAListingProblem) {
  const std::string table = dir_.WriteFile("table", "MAILTO=\"\"\n@reboot /opt/agent/agent\n");
  // Lists the table; refuses to install a new one.
  FakeCommand("crontab", "if [ \"$1\" = -l ]; then cat '" + table +
                             "'; exit 0; fi\necho \"crontab: $1: bad minute\" >&2\nexit 1\n");
  Autostart autostart = Make(false);
  AutostartListing listing = autostart.List();
  ASSERT_TRUE(Find(listing, "cron|/opt/agent/agent"));
  EXPECT_TRUE(listing.problems.empty());

  AutostartStatus disabled = autostart.Disable("cron|/opt/agent/agent");
  EXPECT_FALSE(disabled.ok());
  EXPECT_NE(disabled.reason().find("crontab refused the change: crontab failed (exit code 1)"),
            std::string::npos)
      << disabled.reason();
  EXPECT_FALSE(PathExists(dir_.Child("data/zuvo-crontab"))) << "the table handed over is removed";

  // A crontab -l that fails for another reason than having no table.
  FakeCommand("crontab", "echo 'crontab: cannot read the spool' >&2\nexit 2\n");
  listing = autostart.List();
  EXPECT_FALSE(Find(listing, "cron|/opt/agent/agent"));
  ASSERT_EQ(listing.problems.size(), 1u);
  EXPECT_EQ(listing.problems[0], "crontab failed (exit code 2): crontab: cannot read the spool");
  EXPECT_FALSE(autostart.Remove("cron|/opt/agent/agent").ok());

  FakeCommand("crontab", "echo 'no crontab for tester' >&2\nexit 1\n");
  EXPECT_TRUE(autostart.List().problems.empty()) << "no table is nothing to list, not a problem";
}

TEST_F(AutostartLinuxTest, SystemUnitsAreListedAsTheSystemsAndNeverChanged) {
  Put(Root("usr/lib/systemd/system/systemd-journald.service"),
      "[Service]\nExecStart=/usr/lib/systemd/"
      "systemd-journald\n[Install]\nWantedBy=sysinit.target\n");
  Autostart autostart = Make(false);
  AutostartListing listing = autostart.List();
  const AutostartItem* journald = Find(listing, "srv|system|systemd-journald.service");
  ASSERT_TRUE(journald);
  EXPECT_TRUE(journald->system_owned);
  EXPECT_EQ(journald->kind, AutostartKind::kSystemdUnit);
  EXPECT_FALSE(autostart.Enable("srv|system|systemd-journald.service").ok());
  EXPECT_FALSE(PathExists(Root("etc/systemd/system/sysinit.target.wants")));
  for (const char* id : {"srv|nowhere|x.service", "srv|user|../x.service", "zzz|x", "nobar"}) {
    EXPECT_FALSE(autostart.Disable(id).ok()) << id;
  }
}
#endif

}  // namespace
}  // namespace zuvo::platform
