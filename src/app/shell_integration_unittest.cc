#include "app/shell_integration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/engine_startup.h"
#include "app/testing/app_test.h"
#include "core/config_store.h"
#include "core/paths.h"
#include "platform/command.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/registry.h"
#include "platform/shell_integration.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

using platform::RegRoot;

// The context-menu keys as Explorer reads them, for a program whose path
// has blanks; turned off, nothing of them is left.
TEST(ContextMenuKeysTest, WrittenWithTheQuotedProgramAndRemovedWhole) {
  testing::TempDir dir;
  auto registry = platform::OpenFileRegistry(dir.Child("Registry.json"));
  const std::string program = "C:\\Program Files\\ZUVO Security\\zuvo.exe";
  ASSERT_TRUE(platform::SetContextMenuKeys(*registry, program, true).ok);
  for (const char* key : platform::kContextMenuKeys) {
    auto text = [&](const std::string& k, const std::string& name) {
      auto value = registry->Read(RegRoot::kCurrentUser, k, name);
      EXPECT_TRUE(value) << k << " " << name;
      if (!value) return std::string();
      EXPECT_EQ(value->type, platform::RegType::kSz);
      return std::get<std::string>(value->data);
    };
    EXPECT_EQ(text(key, ""), "ZUVO Security Scan");
    EXPECT_EQ(text(key, "Icon"), "\"" + program + "\",0");
    std::string command = text(std::string(key) + "\\command", "");
    EXPECT_EQ(command, "\"" + program + "\" -scan \"%1\"");
    // Explorer puts the chosen path in place of %1; the program's path
    // stays one argument.
    auto argv = platform::SplitCommandLineByWindowsRules(command);
    EXPECT_EQ(argv, (std::vector<std::string>{program, "-scan", "%1"}));
  }
  // Twice on is the same as once.
  ASSERT_TRUE(platform::SetContextMenuKeys(*registry, program, true).ok);

  ASSERT_TRUE(platform::SetContextMenuKeys(*registry, program, false).ok);
  for (const char* key : platform::kContextMenuKeys) {
    std::string parent = std::string(key).substr(0, std::string(key).rfind('\\'));
    EXPECT_TRUE(registry->SubKeys(RegRoot::kCurrentUser, key).empty()) << key;
    EXPECT_FALSE(registry->Read(RegRoot::kCurrentUser, key, ""));
    for (const std::string& sub : registry->SubKeys(RegRoot::kCurrentUser, parent)) {
      EXPECT_NE(sub, "ZUVO_Scan") << parent;
    }
  }
  // Removing what is not there is no failure.
  EXPECT_TRUE(platform::SetContextMenuKeys(*registry, program, false).ok);
}

// The autostart task's command as schtasks receives it: its program path in
// quotes inside the task's command line, so blanks stay part of it.
TEST(AutostartTaskTest, TheTaskCommandKeepsTheProgramPathWhole) {
  const std::string program = "C:\\Program Files\\ZUVO Security\\zuvo.exe";
  std::vector<std::string> argv = platform::AutostartTaskCreateCommand(program);
  EXPECT_EQ(argv, (std::vector<std::string>{"schtasks", "/Create", "/TN", "ZUVO_Security_ATS",
                                            "/TR", "\"" + program + "\" -hide", "/SC", "ONLOGON",
                                            "/RL", "HIGHEST", "/F"}));
  // What the task runs, read back by the system's rules.
  EXPECT_EQ(platform::SplitCommandLineByWindowsRules(argv[5]),
            (std::vector<std::string>{program, "-hide"}));
  // And the /TR argument survives the quoting of the whole schtasks line.
  std::string line;
  for (const std::string& a : argv) line += platform::QuoteWindowsArgument(a) + " ";
  EXPECT_EQ(platform::SplitCommandLineByWindowsRules(line), argv);

  EXPECT_EQ(platform::AutostartTaskDeleteCommand(),
            (std::vector<std::string>{"schtasks", "/Delete", "/TN", "ZUVO_Security_ATS", "/F"}));
}

// The Exec key's quoting: the desktop-entry format's escapes inside
// double quotes, '%' doubled, then the key file's own backslash escape.
TEST(DesktopEntryTest, ExecArgumentsAreQuotedAndEscaped) {
  struct Case {
    const char* arg;
    const char* exec;
  } cases[] = {
      {"/usr/bin/zuvo", R"("/usr/bin/zuvo")"},
      {"/opt/ZUVO Security/zuvo", R"("/opt/ZUVO Security/zuvo")"},
      {"/opt/a\"b/zuvo", R"("/opt/a\\"b/zuvo")"},
      {"/opt/$HOME`x`/zuvo", R"("/opt/\\$HOME\\`x\\`/zuvo")"},
      {"/opt/back\\slash/zuvo", R"("/opt/back\\\\slash/zuvo")"},
      {"/opt/100%/zuvo", R"("/opt/100%%/zuvo")"},
      {"/opt/new\nline", R"("/opt/new\nline")"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::DesktopExecArgument(c.arg), c.exec) << c.arg;

  std::string scan = platform::ScanDesktopEntry("/opt/ZUVO Security/zuvo");
  EXPECT_NE(scan.find("\nExec=\"/opt/ZUVO Security/zuvo\" -scan %f\n"), std::string::npos);
  for (const char* type : {"application/octet-stream;", "application/x-msdownload;",
                           "application/x-ms-dos-executable;", "inode/directory;"}) {
    EXPECT_NE(scan.find(type), std::string::npos) << type;
  }
  EXPECT_NE(
      platform::AutostartDesktopEntry("/usr/bin/zuvo").find("\nExec=\"/usr/bin/zuvo\" -hide\n"),
      std::string::npos);
}

TEST(ShellLocationTest, RegistryPathsAndExpansion) {
  struct RegistryCase {
    const char* path;
    std::optional<std::string> full;
  } registry_cases[] = {
      {"HKLM\\SOFTWARE", "HKEY_LOCAL_MACHINE\\SOFTWARE"},
      {"HKCU\\Software\\x", "HKEY_CURRENT_USER\\Software\\x"},
      {"HKCR\\.exe", "HKEY_CLASSES_ROOT\\.exe"},
      {"HKU\\S-1-5-18", "HKEY_USERS\\S-1-5-18"},
      {"HKCC\\System", "HKEY_CURRENT_CONFIG\\System"},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE", "HKEY_LOCAL_MACHINE\\SOFTWARE"},
      {"hklm\\software", "hklm\\software"},  // a registry path, kept as written
      {"C:\\Windows", std::nullopt},
      {"/usr/bin", std::nullopt},
  };
  for (const auto& c : registry_cases) EXPECT_EQ(FullRegistryPath(c.path), c.full) << c.path;

  testing::ScopedEnv root("ZUVO_TEST_ROOT", "C:\\Windows");
  struct ExpandCase {
    const char* text;
    const char* expanded;
  } expand_cases[] = {
      {"\"%ZUVO_TEST_ROOT%\\notepad.exe\"", "C:\\Windows\\notepad.exe"},
      {"'%ZUVO_TEST_ROOT%'", "C:\\Windows"},
      {"\"'a b'\"", "a b"},
      {"%ZUVO_NOT_SET_ANYWHERE%\\x", "%ZUVO_NOT_SET_ANYWHERE%\\x"},
      {"100% sure %ZUVO_TEST_ROOT%", "100% sure C:\\Windows"},
  };
  for (const auto& c : expand_cases) EXPECT_EQ(ExpandLocation(c.text), c.expanded) << c.text;
}

TEST(ShellLocationTest, OnlyWebAddressesGoToTheBrowser) {
  for (const char* url : {"https://zuvo.example/", "http://127.0.0.1:8080/x?y=1", "HTTPS://A.B"}) {
    EXPECT_TRUE(platform::IsWebAddress(url)) << url;
  }
  for (const char* url : {"", "https://", "file:///etc/passwd", "javascript:alert(1)", "--help",
                          "ftp://x.example", "https://a b.example", "https://x\n-y"}) {
    EXPECT_FALSE(platform::IsWebAddress(url)) << url;
  }
}

// Through the page's own call: where the scan entry lives on this system.
class ShellSwitchTest : public testing::AppTest {
 protected:
#if defined(_WIN32)
  bool ScanEntryExists() {
    auto registry = platform::OpenSystemRegistry("");
    for (const char* key : platform::kContextMenuKeys) {
      if (!registry->Read(RegRoot::kCurrentUser, std::string(key) + "\\command", "")) return false;
    }
    return true;
  }
#else
  std::string AutostartFile() {
    return JoinPath(JoinPath(*platform::GetEnv("XDG_CONFIG_HOME"), "autostart"),
                    platform::kAutostartEntryName);
  }
  std::string ScanFile() {
    return JoinPath(JoinPath(*platform::GetEnv("XDG_DATA_HOME"), "applications"),
                    platform::kScanEntryName);
  }
  bool ScanEntryExists() {
    return platform::PathExists(ScanFile());
  }
#endif
};

TEST_F(ShellSwitchTest, TheScanEntryFollowsItsSwitch) {
#if !defined(_WIN32)
  // Nothing before start-up applies it. (The Windows registry is the test
  // machine's own: a program started there before may have left its keys.)
  EXPECT_FALSE(ScanEntryExists());
#endif
  EXPECT_EQ(Call("update_config", Json::array({"context_switch", false})), false);
  EXPECT_FALSE(ScanEntryExists());
  EXPECT_EQ(Call("update_config", Json::array({"context_switch", true})), true);
  EXPECT_TRUE(ScanEntryExists());
  EXPECT_EQ(Call("update_config", Json::array({"context_switch", false})), false);
  EXPECT_FALSE(ScanEntryExists());
  EXPECT_TRUE(host_.Args("revertSwitch").empty());
}

#if !defined(_WIN32)
TEST_F(ShellSwitchTest, TheAutostartEntryFollowsItsSwitchAndRunsTheProgramHidden) {
  EXPECT_EQ(Call("update_config", Json::array({"autostart_switch", false})), false);
  EXPECT_FALSE(platform::PathExists(AutostartFile()));
  EXPECT_EQ(Call("update_config", Json::array({"autostart_switch", true})), true);
  std::optional<std::string> entry = platform::ReadFileText(AutostartFile());
  ASSERT_TRUE(entry);
  EXPECT_NE(
      entry->find("\nExec=" + platform::DesktopExecArgument(api_->paths().file_zuvo) + " -hide\n"),
      std::string::npos)
      << *entry;
  EXPECT_EQ(Call("update_config", Json::array({"autostart_switch", false})), false);
  EXPECT_FALSE(platform::PathExists(AutostartFile()));
}

// Start-up makes both entries match their switches: one left behind goes,
// one missing comes back.
TEST_F(ShellSwitchTest, StartUpAppliesBothSwitches) {
  api_->config().Put("context_switch", false);
  ASSERT_TRUE(platform::CreateDirectories(ParentPath(ScanFile())));
  ASSERT_TRUE(platform::WriteFileAtomic(ScanFile(), "left behind"));
  api_->engine().init_ui_ready();
  for (int i = 0; i < 1000 && !platform::PathExists(AutostartFile()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(platform::PathExists(AutostartFile()));
  api_->engine().Stop();
  EXPECT_FALSE(ScanEntryExists());
}

// A folder that cannot be written turns the switch back, says why, and
// leaves a warning.
TEST_F(ShellSwitchTest, ASwitchRevertsWithTheReasonWhenItsFolderCannotBeWritten) {
  EXPECT_EQ(Call("update_config", Json::array({"autostart_switch", false})), false);
  // A file where the folder should be stops even a privileged user.
  std::string folder = ParentPath(AutostartFile());
  ASSERT_TRUE(platform::CreateDirectories(ParentPath(folder)));
  ASSERT_TRUE(platform::WriteFileAtomic(folder, "not a folder"));

  EXPECT_EQ(Call("update_config", Json::array({"autostart_switch", true})), false);
  EXPECT_EQ(api_->config().Get()["autostart_switch"], false);
  ASSERT_TRUE(host_.WaitFor("revertSwitch"));
  Json args = host_.Args("revertSwitch")[0];
  ASSERT_EQ(args.size(), 2u) << args.dump();
  EXPECT_EQ(args[0], "autostart_switch");
  EXPECT_NE(args[1].get<std::string>().find(folder), std::string::npos) << args.dump();
  EXPECT_EQ(Entries("manage_autostart"), 1);

  // Once the folder can be written the switch goes on.
  ASSERT_TRUE(platform::RemoveFile(folder));
  EXPECT_EQ(Call("update_config", Json::array({"autostart_switch", true})), true);
  EXPECT_TRUE(platform::PathExists(AutostartFile()));
}
#endif

TEST_F(ShellSwitchTest, OpenFileLocationGivesFalseForNothing) {
  EXPECT_FALSE(api_->shell().open_file_location(""));
  EXPECT_FALSE(api_->shell().open_file_location(dir_.Child("no-such-file.exe")));
  EXPECT_FALSE(api_->shell().open_url("file:///etc/passwd"));
}

}  // namespace
}  // namespace zuvo
