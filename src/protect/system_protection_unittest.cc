#include "protect/system_protection.h"

#include <gtest/gtest.h>

#include <set>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "platform/filesystem.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"
#include "tools/system_repair.h"

namespace zuvo::protect {
namespace {

using platform::RegRoot;
using platform::RegType;

const char kPolicies[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

std::string BootSector(char fill) {
  std::string sector(512, fill);
  sector[510] = '\x55';
  sector[511] = '\xAA';
  return sector;
}

// Damages the disk image the way a write to a disk does: in place, in one
// write. (Truncating first would let a pass see an empty disk in between
// and repair twice.)
void OverwriteDisk(const std::string& path, const std::string& sector) {
  std::fstream disk(platform::ToFsPath(path), std::ios::in | std::ios::out | std::ios::binary);
  disk.write(sector.data(), static_cast<std::streamsize>(sector.size()));
}

bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class SystemProtectionTest : public ::testing::Test {
 protected:
  SystemProtectionTest() {
    // The registry of the system where it has one (under Wine, Wine's own).
#if defined(_WIN32)
    registry_ = platform::OpenSystemRegistry(dir_.path());
#else
    registry_ = platform::OpenFileRegistry(dir_.Child("Registry.json"));
#endif
    disk_ = dir_.WriteFile("disk0.img", BootSector('a'));
    repair_ = std::make_unique<tools::SystemRepair>(
        tools::SystemRepair::Deps{log_, registry_.get(), {disk_}, dir_.Child("Windows"), ""});
    repair_->backup_mbr();
    config_.Update("system_switch", true);
  }
  ~SystemProtectionTest() override {
    if (protection_) protection_->Stop();
    registry_->Delete(RegRoot::kCurrentUser, kPolicies, "DisableTaskMgr");
  }

  void StartWith(std::vector<platform::ProcessEntry> processes) {
    SystemProtection::Deps deps{config_, log_, *repair_, std::chrono::milliseconds(20)};
    deps.list_processes = [processes] { return processes; };
    deps.start_shell = [this] {
      ++shell_starts_;
      return true;
    };
    protection_ = std::make_unique<SystemProtection>(std::move(deps));
    ASSERT_TRUE(protection_->Start());
  }
  int Entries(const std::string& action) {
    int n = 0;
    for (const Json& e : log_.Entries()) n += e.value("action", "") == action;
    return n;
  }

  testing::TempDir dir_;
  EventLog log_{dir_.Child("Report.json")};
  ConfigStore config_{log_, dir_.Child("Config.json")};
  std::unique_ptr<platform::Registry> registry_;
  std::string disk_;
  std::unique_ptr<tools::SystemRepair> repair_;
  std::unique_ptr<SystemProtection> protection_;
  std::atomic<int> shell_starts_{0};
};

// Damage done while it runs is put right by the next passes; the wallpaper
// is left as the user set it; the switch turned off ends the passes.
TEST_F(SystemProtectionTest, DamageDoneWhileItRunsIsRepairedUntilTheSwitchGoesOff) {
  StartWith({{4, "EXPLORER.EXE"}});
  registry_->Write(RegRoot::kCurrentUser, "Control Panel\\Desktop", "Wallpaper",
                   {RegType::kSz, std::string("C:\\mine.jpg")});
  ASSERT_TRUE(registry_->Write(RegRoot::kCurrentUser, kPolicies, "DisableTaskMgr",
                               {RegType::kDword, uint64_t{1}}));
  OverwriteDisk(disk_, BootSector('z'));
  EXPECT_TRUE(Eventually([&] {
    return !registry_->Read(RegRoot::kCurrentUser, kPolicies, "DisableTaskMgr") &&
           platform::ReadFileText(disk_) == BootSector('a');
  }));
  EXPECT_TRUE(Eventually([&] {
    return registry_->Read(RegRoot::kCurrentUser, "SOFTWARE\\Classes\\.exe", "").has_value();
  }));
  // The entry follows the write that put the sector back.
  EXPECT_TRUE(Eventually([&] { return Entries("MBR Repaired") >= 1; }));
  EXPECT_EQ(Entries("MBR Repaired"), 1);
  // Each change undone is told once, as a block naming what was put right;
  // the wallpaper is not the protection's to undo.
  std::multiset<std::string> undone;
  auto told = [&] {
    undone.clear();
    for (const Json& e : log_.Entries()) {
      if (e.value("action", "") != "System Block") continue;
      EXPECT_EQ(e["level"], "BLOCK");
      undone.insert(e["target"].get<std::string>());
    }
    return undone.count("restrict") && undone.count("mbr");
  };
  EXPECT_TRUE(Eventually(told));
  EXPECT_EQ(undone.count("restrict"), 1u);
  EXPECT_EQ(undone.count("mbr"), 1u);
  EXPECT_EQ(undone.count("wallpaper"), 0u);
  EXPECT_EQ(registry_->Read(RegRoot::kCurrentUser, "Control Panel\\Desktop", "Wallpaper")->data,
            platform::RegData(std::string("C:\\mine.jpg")));
  EXPECT_EQ(shell_starts_, 0);  // Explorer runs, whatever its name's case

  config_.Update("system_switch", false);
  EXPECT_TRUE(Eventually([&] { return !protection_->running(); }));
  registry_->Write(RegRoot::kCurrentUser, kPolicies, "DisableTaskMgr",
                   {RegType::kDword, uint64_t{1}});
  protection_->Stop();
  EXPECT_TRUE(registry_->Read(RegRoot::kCurrentUser, kPolicies, "DisableTaskMgr"));
  EXPECT_EQ(Entries("WARN"), 0);
}

TEST_F(SystemProtectionTest, TheShellIsStartedWhenNoExplorerRuns) {
  StartWith({{4, "notepad.exe"}, {5, "explorer.exe.bak"}});
  EXPECT_TRUE(Eventually([&] { return Entries("System Restart") >= 2; }));
  protection_->Stop();
  EXPECT_EQ(Entries("System Restart"), shell_starts_.load());
  for (const Json& e : log_.Entries()) {
    if (e.value("action", "") != "System Restart") continue;
    EXPECT_EQ(e.value("level", ""), "INFO");
    EXPECT_EQ(e.value("source", ""), "explorer.exe");
  }
  // A start that restarts at once after a stop runs again.
  ASSERT_TRUE(protection_->Start());
  EXPECT_TRUE(protection_->running());
}

// No snapshot is not taken to mean Explorer has gone.
TEST_F(SystemProtectionTest, NoProcessSnapshotStartsNothing) {
  StartWith({});
  OverwriteDisk(disk_, BootSector('z'));
  ASSERT_TRUE(Eventually([&] { return Entries("MBR Repaired") == 1; }));
  protection_->check_process_survival();
  EXPECT_EQ(shell_starts_, 0);
}

}  // namespace
}  // namespace zuvo::protect
