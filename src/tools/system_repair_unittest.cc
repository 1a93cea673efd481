/*
 * Checks SystemRepair by planting damage, asking the scan and the checks what they find, running
 * the repairs and reading the stored values and files back. Outside the Windows-only test the
 * damage goes into a registry held in a JSON file, disk image files and a preload list, all below
 * a temporary folder. The fixture builds each test a fresh folder, log and file registry, and the
 * objects from Make share these. Where a test needs a clean start, it first runs the repairs
 * themselves to write the reference values, since a missing value counts as damage too.
 */
#include "tools/system_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"

namespace zuvo::tools {

// GoogleTest finds this printer through the namespace of RepairItem, so it has to stay outside the
// unnamed namespace below. Failed comparisons then print items as JSON.
void PrintTo(const RepairItem& item, std::ostream* os) {
  *os << Json(item).dump();
}

namespace {

using platform::RegRoot;
using platform::RegType;
using platform::RegValue;

constexpr RegRoot kHklm = RegRoot::kLocalMachine;
constexpr RegRoot kHkcu = RegRoot::kCurrentUser;
// An array of char, so a subkey is appended as a std::string: two string literals or arrays cannot
// be added with +.
const char kIfeo[] =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
const char kUserSystem[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const char kMachineExplorer[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

RegValue Text(const std::string& text) {
  return {RegType::kSz, text};
}
RegValue Number(uint64_t n) {
  return {RegType::kDword, n};
}
// Gives nothing both for a missing value and for one that holds no text, so comparing the result
// with an expected string fails in either case.
std::optional<std::string> TextOf(platform::Registry& reg, RegRoot root, const std::string& key,
                                  const std::string& name) {
  std::optional<RegValue> v = reg.Read(root, key, name);
  if (!v) return std::nullopt;
  const std::string* text = std::get_if<std::string>(&v->data);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}
#if defined(_WIN32)
// Compares whole items with operator==, so a finding with the right id but another path does not
// count.
bool Contains(const std::vector<RepairItem>& items, const RepairItem& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}
#endif

// A sector that carries the boot signature, filled with `fill`.
std::string BootSector(char fill) {
  std::string sector(512, fill);
  // The signature takes the last two of the 512 bytes, offsets 510 and 511. A sector cut shorter
  // than that loses it.
  sector[510] = '\x55';
  sector[511] = '\xAA';
  return sector;
}

// Objects from Make refer to the fixture's log, and their wallpaper callback captures the fixture
// itself, so they must not outlive it. As locals of a test body they are gone before it is
// destroyed.
class SystemRepairTest : public ::testing::Test {
 protected:
  std::unique_ptr<SystemRepair> Make(platform::Registry* registry,
                                     std::vector<std::string> devices = {}) {
    // The values are matched to Deps by position: log, registry, boot devices, system folder,
    // application data folder. Reordering those fields would swap the two folders without a
    // compile error. The preload file stays empty, so it is not looked at.
    SystemRepair::Deps deps{log_, registry, std::move(devices), dir_.Child("Windows"),
                            dir_.Child("AppData")};
    // Records the picture and reports success, so no test changes the real desktop and each can
    // see how often the callback ran.
    deps.apply_wallpaper = [this](const std::string& image) {
      applied_.push_back(image);
      return true;
    };
    return std::make_unique<SystemRepair>(std::move(deps));
  }
  int Entries(const std::string& action) {
    int n = 0;
    // The comparison yields a bool, which adds 1 for a matching entry and 0 for another.
    for (const Json& e : log_.Entries()) n += e.value("action", "") == action;
    return n;
  }

  // Has to come before the log and the registry: members are initialised in the order of
  // declaration, and both take their file paths from this folder.
  testing::TempDir dir_;
  EventLog log_{dir_.Child("Report.json")};
  std::unique_ptr<platform::Registry> file_registry_ =
      platform::OpenFileRegistry(dir_.Child("Registry.json"));
  std::vector<std::string> applied_;
};

// Every kind in scan order, in the forms the page shows, from a registry
// that held the reference values before it was damaged.
TEST_F(SystemRepairTest, TheScanListsEachFindingInOrderAndForm) {
  platform::Registry& reg = *file_registry_;
  auto repair = Make(&reg);
  repair->repair_system_file_type();
  repair->repair_system_file_icon();
  // Written directly, because the wallpaper repair does nothing while the default picture is
  // missing, and this test never creates it.
  ASSERT_TRUE(
      reg.Write(kHkcu, "Control Panel\\Desktop", "Wallpaper", Text(repair->DefaultWallpaper())));
  // A program's subkey with only an unrelated value is no hijack, so the scan below must stay
  // empty.
  ASSERT_TRUE(reg.Write(kHklm, kIfeo + std::string("\\clean.exe"), "Other", Text("x")));
  EXPECT_EQ(repair->scan_system_repair(), std::vector<RepairItem>{});
  // The boot record check is false here because no device was given and no backup was taken.
  for (auto check : {&SystemRepair::check_system_mbr, &SystemRepair::check_system_restrict,
                     &SystemRepair::check_system_file_type, &SystemRepair::check_system_file_icon,
                     &SystemRepair::check_system_image, &SystemRepair::check_system_wallpaper}) {
    EXPECT_FALSE(((*repair).*check)());
  }

  // Damage, written out of scan order. A 0 counts as a restriction.
  const std::string winlogon = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
  reg.Write(kHklm, winlogon, "NoRun", Number(0));
  // NoDrives is written before NoControlPanel but expected after it, so findings must not come out
  // in the order of writing.
  reg.Write(kHkcu, "SOFTWARE\\Policies\\Microsoft\\MMC", "NoDrives", Number(1));
  reg.Write(kHkcu, "SOFTWARE\\Policies\\Microsoft\\MMC", "NoControlPanel", Number(1));
  reg.Write(kHklm, "SOFTWARE\\Classes\\.bat", std::nullopt, Text("BATFILE"));
  // A value that is gone is a finding just like one that holds something wrong.
  reg.Delete(kHkcu, "SOFTWARE\\Classes\\exefile\\shell\\runas\\command", std::nullopt);
  reg.Write(kHkcu, "SOFTWARE\\Classes\\exefile\\DefaultIcon", std::nullopt, Text("evil.ico"));
  // Two values under a.exe must still give one finding, because a hijack is listed by program and
  // not by value.
  reg.Write(kHklm, kIfeo + std::string("\\a.exe"), "MitigationOptions", Number(1));
  reg.Write(kHklm, kIfeo + std::string("\\a.exe"), "Debugger", Text("evil.exe"));
  reg.Write(kHklm, kIfeo + std::string("\\b.exe"), "GlobalFlag", Number(0x200));
  // With no value there is no picture to name, so the finding shows the place in the registry
  // instead.
  reg.Delete(kHkcu, "Control Panel\\Desktop", "Wallpaper");

  const std::string runas = "SOFTWARE\\Classes\\exefile\\shell\\runas\\command";
  // For file types and icons the id holds a short form of the place, such as HKCU\exefile\runas,
  // while the path is spelled out in full. A restriction has the same full place in both.
  std::vector<RepairItem> expected = {
      {"restrict|HKCU\\SOFTWARE\\Policies\\Microsoft\\MMC\\NoControlPanel", "repair_limit",
       "HKCU\\SOFTWARE\\Policies\\Microsoft\\MMC\\NoControlPanel"},
      {"restrict|HKCU\\SOFTWARE\\Policies\\Microsoft\\MMC\\NoDrives", "repair_limit",
       "HKCU\\SOFTWARE\\Policies\\Microsoft\\MMC\\NoDrives"},
      {"restrict|HKLM\\" + winlogon + "\\NoRun", "repair_limit", "HKLM\\" + winlogon + "\\NoRun"},
      {"file_type|HKLM\\.bat", "repair_assoc", "HKLM\\SOFTWARE\\Classes\\.bat"},
      {"file_type|HKCU\\exefile\\runas", "repair_assoc", "HKCU\\" + runas},
      {"file_icon|HKCU", "repair_icon", "HKCU\\SOFTWARE\\Classes\\exefile\\DefaultIcon"},
      {"image|a.exe", "repair_hijack", "HKLM\\" + std::string(kIfeo) + "\\a.exe"},
      {"image|b.exe", "repair_hijack", "HKLM\\" + std::string(kIfeo) + "\\b.exe"},
      {"wallpaper|0", "repair_wallpaper", "HKCU\\Control Panel\\Desktop\\Wallpaper"},
  };
  EXPECT_EQ(repair->scan_system_repair(), expected);
  // The boot record check is left out: nothing was backed up, so it has nothing to report.
  for (auto check : {&SystemRepair::check_system_restrict, &SystemRepair::check_system_file_type,
                     &SystemRepair::check_system_file_icon, &SystemRepair::check_system_image,
                     &SystemRepair::check_system_wallpaper}) {
    EXPECT_TRUE(((*repair).*check)());
  }
  // Another picture is shown by its own path.
  reg.Write(kHkcu, "Control Panel\\Desktop", "Wallpaper", Text("C:\\evil.bmp"));
  EXPECT_EQ(repair->scan_system_repair().back(),
            (RepairItem{"wallpaper|0", "repair_wallpaper", "C:\\evil.bmp"}));
  // Json equality compares the keys as well, so an empty detail must be left out of the object and
  // not written as an empty string.
  EXPECT_EQ(
      Json(expected[0]),
      Json::parse(R"({"id": "restrict|HKCU\\SOFTWARE\\Policies\\Microsoft\\MMC\\NoControlPanel",
                            "display": "repair_limit",
                            "path": "HKCU\\SOFTWARE\\Policies\\Microsoft\\MMC\\NoControlPanel"})"));
}

// One selected item repairs its whole kind; the kinds run once each, and the
// summary counts the ids given.
TEST_F(SystemRepairTest, OneItemRepairsItsWholeKindAndOtherKindsStay) {
  platform::Registry& reg = *file_registry_;
  auto repair = Make(&reg);
  for (const RestrictKey& key : RestrictKeys()) {
    // The first and the last name under every key: a repair that stopped early in either list
    // would leave one of them behind.
    for (const std::string& name : {RestrictNames().front(), RestrictNames().back()}) {
      ASSERT_TRUE(reg.Write(key.root, key.path, name, Number(1)));
    }
  }
  reg.Write(kHklm, kIfeo + std::string("\\a.exe"), "Debugger", Text("evil.exe"));
  reg.Write(kHklm, kIfeo + std::string("\\b.exe"), "UseFilter", Number(1));
  reg.Write(kHklm, kIfeo + std::string("\\b.exe"), "Other", Number(1));

  // Neither restrict id names a real place, which shows that only the part before the bar selects
  // the repair. An unknown kind is passed over and does not turn the result to false.
  EXPECT_TRUE(repair->execute_system_repair({"restrict|anything", "restrict|x", "unknown|1"}));
  EXPECT_FALSE(repair->check_system_restrict());
  EXPECT_TRUE(repair->check_system_image());  // not selected
  // The empty name reads the key's default value. It is still absent, so the file type repair did
  // not run along with the others.
  EXPECT_FALSE(reg.Read(kHklm, "SOFTWARE\\Classes\\.exe", ""));

  // Only a.exe is named, yet the check that follows needs b.exe to be free of hijacks as well.
  EXPECT_TRUE(repair->execute_system_repair({"image|a.exe"}));
  EXPECT_FALSE(repair->check_system_image());
  // Only the hijack values go: the subkeys and their other values stay.
  EXPECT_EQ(reg.SubKeys(kHklm, kIfeo), (std::vector<std::string>{"a.exe", "b.exe"}));
  EXPECT_TRUE(reg.Read(kHklm, kIfeo + std::string("\\b.exe"), "Other"));

  // An empty selection succeeds and still writes its summary, the third one expected below.
  EXPECT_TRUE(repair->execute_system_repair({}));
  std::vector<std::string> details;
  for (const Json& e : log_.Entries()) {
    if (e.value("action", "") == "System Repair") {
      details.push_back(e.value("detail", ""));
      EXPECT_EQ(e.value("level", ""), "INFO");
      EXPECT_EQ(e.value("operate", false), true);
    }
  }
  EXPECT_EQ(details,
            (std::vector<std::string>{"Repaired 3 items", "Repaired 1 items", "Repaired 0 items"}));
}

TEST_F(SystemRepairTest, TheWallpaperIsResetOnlyWhenTheDefaultPictureExists) {
  platform::Registry& reg = *file_registry_;
  auto repair = Make(&reg);
  reg.Write(kHkcu, "Control Panel\\Desktop", "Wallpaper", Text("C:\\evil.bmp"));
  std::string themes = dir_.Child("AppData/Microsoft/Windows/Themes");
  // One cached picture lies in a subfolder and the other directly in the Themes folder, so the
  // repair has to clear both levels.
  std::string cached = dir_.WriteFile("AppData/Microsoft/Windows/Themes/CachedFiles/a.jpg", "a");
  std::string transcoded =
      dir_.WriteFile("AppData/Microsoft/Windows/Themes/TranscodedWallpaper", "t");

  // Without the default picture the repair leaves the setting, the cache and the desktop alone, so
  // the user is not left with a wallpaper that does not exist. This still counts as success.
  EXPECT_TRUE(repair->execute_system_repair({"wallpaper|0"}));
  EXPECT_EQ(TextOf(reg, kHkcu, "Control Panel\\Desktop", "Wallpaper"), "C:\\evil.bmp");
  EXPECT_TRUE(platform::PathExists(transcoded));
  EXPECT_TRUE(applied_.empty());

  // Has to be the path DefaultWallpaper builds below the system folder given in Make; creating the
  // file is what lets the repair go ahead.
  dir_.WriteFile("Windows/web/wallpaper/Windows/img0.jpg", "jpeg");
  repair->repair_system_wallpaper();
  EXPECT_EQ(TextOf(reg, kHkcu, "Control Panel\\Desktop", "Wallpaper"), repair->DefaultWallpaper());
  EXPECT_FALSE(platform::PathExists(transcoded));
  EXPECT_FALSE(platform::PathExists(cached));
  // Only the cached files go; the folder that holds them stays.
  EXPECT_TRUE(platform::IsDirectory(themes));
  EXPECT_EQ(applied_, std::vector<std::string>{repair->DefaultWallpaper()});
  EXPECT_FALSE(repair->check_system_wallpaper());
}

// Boot records in image files: only whole sectors with the signature are
// backed up, a changed one is listed and written back once.
TEST_F(SystemRepairTest, AChangedBootRecordIsListedAndRestoredFromTheBackup) {
  // Bytes behind the first sector. They show later that a restore writes 512 bytes back and leaves
  // the rest of the device as it was.
  const std::string tail(1024, 't');
  std::string good = dir_.WriteFile("disk0.img", BootSector('a') + tail);
  // Long enough, but bytes 510 and 511 are both 'b', so the signature is missing.
  std::string unsigned_image = dir_.WriteFile("disk1.img", std::string(512, 'b') + tail);
  // Cut to 300 bytes, so it neither fills a sector nor reaches the signature.
  std::string short_image = dir_.WriteFile("disk2.img", BootSector('c').substr(0, 300));
  std::string second = dir_.WriteFile("disk4.img", BootSector('d'));
  // The position in this list is the drive number: the missing file is drive 3 and disk4.img is
  // drive 4.
  auto repair = Make(nullptr, {good, unsigned_image, short_image, dir_.Child("missing.img"), second,
                               dir_.WriteFile("disk5.img", BootSector('e'))});
  repair->backup_mbr(5);  // the sixth device is past the count
  // Devices that were passed over keep their numbers, so the second good disk is 4 and not 1.
  EXPECT_EQ(repair->BackedUpDrives(), (std::map<int, std::string>{{0, good}, {4, second}}));
  EXPECT_FALSE(repair->check_system_mbr());

  // A damaged unsigned image was never backed up: it is neither listed nor touched.
  dir_.WriteFile("disk1.img", std::string(512, 'x'));
  // The new sector still ends in the signature, so the change can only be noticed by comparing it
  // with the backup.
  dir_.WriteFile("disk0.img", BootSector('z') + tail);
  EXPECT_TRUE(repair->check_system_mbr());
  EXPECT_EQ(repair->scan_system_repair(), (std::vector<RepairItem>{{"mbr|0", "repair_mbr", good}}));

  EXPECT_TRUE(repair->execute_system_repair({"mbr|0"}));
  EXPECT_EQ(platform::ReadFileText(good), BootSector('a') + tail);
  EXPECT_EQ(platform::ReadFileText(unsigned_image), std::string(512, 'x'));
  EXPECT_FALSE(repair->check_system_mbr());
  // Drive 4 is in the backup too but did not change, so the repair logs drive 0 alone.
  ASSERT_EQ(Entries("MBR Repaired"), 1);
  for (const Json& e : log_.Entries()) {
    if (e.value("action", "") != "MBR Repaired") continue;
    EXPECT_EQ(e.value("source", ""), good);
    EXPECT_EQ(e.value("operate", false), true);
  }
  // A sector that matches its backup is not written again.
  repair->repair_system_mbr();
  EXPECT_EQ(Entries("MBR Repaired"), 1);

  // A new backup takes whatever is there now as the reference.
  dir_.WriteFile("disk0.img", BootSector('n'));
  // The backup is replaced and not merged: with a count of 1, drive 4 drops out, and the changed
  // sector of drive 0 becomes the reference.
  repair->backup_mbr(1);
  EXPECT_EQ(repair->BackedUpDrives(), (std::map<int, std::string>{{0, good}}));
  EXPECT_FALSE(repair->check_system_mbr());
}

// Without a registry only the boot records apply.
TEST_F(SystemRepairTest, WithoutARegistryOnlyBootRecordsApply) {
  auto repair = Make(nullptr);
  EXPECT_EQ(repair->get_repair_support(), Json::parse(R"({"registry": false, "kinds": ["mbr"]})"));
  EXPECT_EQ(repair->scan_system_repair(), std::vector<RepairItem>{});
  // Kinds that need a registry are skipped without one, and skipping them is no failure.
  EXPECT_TRUE(repair->execute_system_repair({"restrict|x", "file_type|y", "wallpaper|0"}));
  EXPECT_EQ(Entries("WARN"), 0);
  auto with = Make(file_registry_.get());
  // The kinds come in the order of the scan. The hijack kind is there because of the registry, as
  // this object has no preload file.
  EXPECT_EQ(with->get_repair_support()["kinds"],
            Json::array({"mbr", "restrict", "file_type", "file_icon", "image", "wallpaper"}));
}

// The dynamic linker's preload list stands in for the hijacks where there is
// no registry: a list naming any library is a finding, and the repair
// empties it.
TEST_F(SystemRepairTest, APreloadListNamingALibraryIsAHijackAndIsEmptied) {
  struct Case {
    const char* content;
    bool hijack;
    const char* named;  // the libraries the finding names
  };
  // A # drops the rest of its line, also after a name, and blanks, line ends and colons separate
  // names. In the fifth row the first line goes as a whole, its colon included, and the space
  // splits the second into two names, shown joined by a comma and a space.
  const Case cases[] = {
      {"", false, ""},
      {"# nothing here\n\n", false, ""},
      {"  \t\n", false, ""},
      {"/usr/lib/libevil.so\n", true, "/usr/lib/libevil.so"},
      {"# forced in:\n  libevil.so libother.so", true, "libevil.so, libother.so"},
      {"libevil.so # trailing note", true, "libevil.so"},
      {"a.so:b.so", true, "a.so, b.so"},
  };
  for (const Case& c : cases) {
    std::string list = dir_.WriteFile("ld.so.preload", c.content);
    // Only the log is set, so the registry is null and a hijack finding can come from the preload
    // list alone.
    SystemRepair::Deps deps{log_};
    deps.preload_file = list;
    SystemRepair repair(std::move(deps));
    EXPECT_EQ(repair.check_system_image(), c.hijack) << c.content;
    std::vector<RepairItem> expected;
    // The id carries the path of the list, and the detail carries the libraries it names.
    if (c.hijack) expected.push_back({"image|" + list, "repair_preload", list, c.named});
    EXPECT_EQ(repair.scan_system_repair(), expected) << c.content;
    EXPECT_EQ(repair.get_repair_support()["kinds"], Json::array({"mbr", "image"}));

    EXPECT_TRUE(repair.execute_system_repair({"image|" + list}));
    // A list with a finding is emptied but stays in place. One without a finding must keep its
    // content byte for byte, comments and blanks included.
    EXPECT_EQ(platform::ReadFileText(list), c.hijack ? "" : c.content) << c.content;
    EXPECT_FALSE(repair.check_system_image());
  }
  // A list that is not there is no finding.
  SystemRepair::Deps deps{log_};
  deps.preload_file = dir_.Child("absent.preload");
  SystemRepair repair(std::move(deps));
  EXPECT_FALSE(repair.check_system_image());
  repair.repair_system_image();
  // Repairing a list that does not exist must not create an empty one.
  EXPECT_FALSE(platform::PathExists(dir_.Child("absent.preload")));
  EXPECT_EQ(Entries("WARN"), 0);
}

#if defined(_WIN32)
// The system's own registry (under Wine, Wine's): damage of four kinds is
// listed and the repair puts the reference values back.
TEST_F(SystemRepairTest, TheSystemRegistryIsCheckedAndRepaired) {
  std::unique_ptr<platform::Registry> system = platform::OpenSystemRegistry(dir_.path());
  platform::Registry& reg = *system;
  auto repair = Make(&reg);
  // The system's own values may differ from the reference, so both repairs run first; what they
  // find later in these kinds is then the damage written below.
  repair->repair_system_file_type();
  repair->repair_system_file_icon();
  // A made-up program name, so the debugger value never applies to a program that is really
  // started.
  const std::string hijacked = kIfeo + std::string("\\zuvo-test-hijacked.exe");
  ASSERT_TRUE(reg.Write(kHkcu, kUserSystem, "DisableTaskMgr", Number(1)));
  ASSERT_TRUE(reg.Write(kHklm, kMachineExplorer, "NoRun", Number(1)));
  ASSERT_TRUE(reg.Write(kHklm, hijacked, "Debugger", Text("C:\\evil.exe")));
  ASSERT_TRUE(reg.Write(kHklm, hijacked, "Other", Text("kept")));
  ASSERT_TRUE(reg.Write(kHkcu, "SOFTWARE\\Classes\\.exe", std::nullopt, Text("evilfile")));
  ASSERT_TRUE(reg.Write(kHklm, "SOFTWARE\\Classes\\exefile\\DefaultIcon", std::nullopt,
                        Text("C:\\evil.ico")));

  std::vector<RepairItem> items = repair->scan_system_repair();
  // Looks for each expected item instead of comparing the whole list, since a real registry may
  // hold findings of its own.
  for (const RepairItem& item : std::vector<RepairItem>{
           {"restrict|HKCU\\" + std::string(kUserSystem) + "\\DisableTaskMgr", "repair_limit",
            "HKCU\\" + std::string(kUserSystem) + "\\DisableTaskMgr"},
           {"restrict|HKLM\\" + std::string(kMachineExplorer) + "\\NoRun", "repair_limit",
            "HKLM\\" + std::string(kMachineExplorer) + "\\NoRun"},
           {"file_type|HKCU\\.exe", "repair_assoc", "HKCU\\SOFTWARE\\Classes\\.exe"},
           {"file_icon|HKLM", "repair_icon", "HKLM\\SOFTWARE\\Classes\\exefile\\DefaultIcon"},
           {"image|zuvo-test-hijacked.exe", "repair_hijack", "HKLM\\" + hijacked},
       }) {
    EXPECT_TRUE(Contains(items, item)) << item.id;
  }

  // The ids are out of scan order, and the restriction id names no real place; both restrictions
  // written above must go all the same.
  EXPECT_TRUE(repair->execute_system_repair(
      {"image|zuvo-test-hijacked.exe", "file_icon|HKLM", "file_type|HKCU\\.exe", "restrict|x"}));
  EXPECT_FALSE(reg.Read(kHkcu, kUserSystem, "DisableTaskMgr"));
  EXPECT_FALSE(reg.Read(kHklm, kMachineExplorer, "NoRun"));
  EXPECT_FALSE(reg.Read(kHklm, hijacked, "Debugger"));
  EXPECT_EQ(TextOf(reg, kHklm, hijacked, "Other"), "kept");
  // The empty name reads the default value that was written above with no name at all.
  EXPECT_EQ(TextOf(reg, kHkcu, "SOFTWARE\\Classes\\.exe", ""), "exefile");
  EXPECT_EQ(TextOf(reg, kHklm, "SOFTWARE\\Classes\\exefile\\DefaultIcon", ""), "%1");
  for (auto check : {&SystemRepair::check_system_restrict, &SystemRepair::check_system_file_type,
                     &SystemRepair::check_system_file_icon, &SystemRepair::check_system_image}) {
    EXPECT_FALSE(((*repair).*check)());
  }
  // The repair takes away only the hijack values, so the test has to remove its other value from
  // the real registry itself.
  reg.Delete(kHklm, hijacked, "Other");
  reg.Delete(kHklm, hijacked, std::nullopt);
}
#endif

}  // namespace
}  // namespace zuvo::tools
