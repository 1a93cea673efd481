/*
 * Finds and undoes changes to boot sectors, registry policies, program associations and icons,
 * program launch settings and the desktop picture. Each kind has a finder that appends items and a
 * repair that resets the kind as a whole. An item's id is the kind, a "|" and the place, and
 * execute_system_repair reads only the kind back from it. Boot sectors are compared with copies
 * taken by backup_mbr, so that must run first or this kind finds and repairs nothing. The registry
 * may be absent, and the parts that need it then do nothing.
 */
#include "tools/system_repair.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/paths.h"
#include "platform/boot_record.h"
#include "platform/filesystem.h"

namespace zuvo::tools {

using platform::RegRoot;
using platform::RegType;
using platform::RegValue;

namespace {

constexpr RegRoot kHklm = RegRoot::kLocalMachine;
constexpr RegRoot kHkcu = RegRoot::kCurrentUser;
// A class entry under HKCU overrides the one under HKLM, so both roots are checked and repaired.
constexpr RegRoot kClassRoots[] = {kHklm, kHkcu};

const char kClasses[] = "SOFTWARE\\Classes\\";
const char* const kExtensions[] = {".exe", ".bat", ".cmd", ".com"};
const char* const kVerbs[] = {"open", "runas"};
// %1 is the program's own path, quoted so that spaces do not split it, and %* passes on the
// remaining arguments.
const char kCommandValue[] = "\"%1\" %*";
const char kIconKey[] = "SOFTWARE\\Classes\\exefile\\DefaultIcon";
const char kIconValue[] = "%1";
const char kImageKey[] =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
// Any one of these values makes a subkey a finding; the repair deletes these four and leaves the
// subkey and its other values.
const char* const kHijackNames[] = {"Debugger", "UseFilter", "GlobalFlag", "MitigationOptions"};
const char kDesktopKey[] = "Control Panel\\Desktop";

// The kinds in the order they are repaired.
const char* const kKinds[] = {"mbr", "restrict", "file_type", "file_icon", "image", "wallpaper"};

std::string RootText(RegRoot root) {
  return root == kHklm ? "HKLM" : "HKCU";
}

std::string ExtensionKey(const std::string& ext) {
  return kClasses + ext;
}
// ".bat" loses its dot and gives "batfile".
std::string ExtensionValue(const std::string& ext) {
  return ext.substr(1) + "file";
}
std::string CommandKey(const std::string& verb) {
  return std::string(kClasses) + "exefile\\shell\\" + verb + "\\command";
}

RegValue Text(const std::string& text) {
  return RegValue{RegType::kSz, text};
}

// The libraries a preload list names: its words, less comments.
// The libraries a preload list names (the loader splits on white space and
// colons, and a "#" starts a comment), joined by ", ".
std::string NamedLibraries(const std::string& list) {
  // For "/a.so:/b.so # old" and then "/c.so" on the next line, the first line is cut to
  // "/a.so:/b.so " and the result is "/a.so, /b.so, /c.so". A list of blanks and comments alone
  // gives an empty string, which NamesLibraries relies on.
  std::string names;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = std::min(list.find('\n', pos), list.size());
    std::string line = list.substr(pos, end - pos);
    line = line.substr(0, line.find('#'));
    for (size_t at = line.find_first_not_of(" \t\r:"); at != std::string::npos;) {
      size_t stop = std::min(line.find_first_of(" \t\r:", at), line.size());
      if (!names.empty()) names += ", ";
      names += line.substr(at, stop - at);
      at = line.find_first_not_of(" \t\r:", stop);
    }
    pos = end + 1;
  }
  return names;
}

bool NamesLibraries(const std::string& list) {
  return !NamedLibraries(list).empty();
}

// The size is tested first, so that the two bytes read at 510 and 511 exist.
bool HasSignature(const std::vector<uint8_t>& sector) {
  return sector.size() == platform::kBootSectorSize && sector[510] == 0x55 && sector[511] == 0xAA;
}

}  // namespace

void to_json(Json& j, const RepairItem& item) {
  j = Json{{"id", item.id}, {"display", item.display}, {"path", item.path}};
  if (!item.detail.empty()) j["detail"] = item.detail;
}

// FindRestrict and the repair pair each name with each key of RestrictKeys, so a name added here
// is looked for, and deleted, under all of them.
const std::vector<std::string>& RestrictNames() {
  static const std::vector<std::string> names = {
      "NoControlPanel",
      "NoDrives",
      "NoFileMenu",
      "NoFind",
      "NoStartMenuPinnedList",
      "NoSetFolders",
      "NoSetFolderOptions",
      "NoViewOnDrive",
      "NoClose",
      "NoDesktop",
      "NoLogoff",
      "NoFolderOptions",
      "RestrictRun",
      "NoViewContextMenu",
      "HideClock",
      "NoStartMenuMyGames",
      "NoStartMenuMyMusic",
      "DisableCMD",
      "NoAddingComponents",
      "NoWinKeys",
      "NoStartMenuLogOff",
      "NoSimpleNetIDList",
      "NoLowDiskSpaceChecks",
      "DisableLockWorkstation",
      "Restrict_Run",
      "DisableTaskMgr",
      "DisableRegistryTools",
      "DisableChangePassword",
      "Wallpaper",
      "NoComponents",
      "NoStartMenuMorePrograms",
      "NoActiveDesktop",
      "NoSetActiveDesktop",
      "NoRecentDocsMenu",
      "NoWindowsUpdate",
      "NoChangeStartMenu",
      "NoFavoritesMenu",
      "NoRecentDocsHistory",
      "NoSetTaskbar",
      "NoSMHelp",
      "NoTrayContextMenu",
      "NoManageMyComputerVerb",
      "NoRealMode",
      "NoRun",
      "ClearRecentDocsOnExit",
      "NoActiveDesktopChanges",
      "NoStartMenuNetworkPlaces",
  };
  return names;
}

const std::vector<RestrictKey>& RestrictKeys() {
  static const std::vector<RestrictKey> keys = {
      {kHkcu, "SOFTWARE\\Policies\\Microsoft\\MMC"},
      {kHkcu, "SOFTWARE\\Policies\\Microsoft\\Windows\\System"},
      {kHkcu, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer"},
      {kHkcu, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"},
      {kHklm, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer"},
      {kHklm, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"},
      {kHklm, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon"},
      {kHklm, "SOFTWARE\\Policies\\Microsoft\\Windows\\System"},
  };
  return keys;
}

SystemRepair::SystemRepair(Deps deps) : deps_(std::move(deps)) {}

// Used both to judge the current picture and to write the repaired one, so a repaired value passes
// the next scan.
std::string SystemRepair::DefaultWallpaper() const {
  std::string path = deps_.path_system;
  for (const char* part : {"web", "wallpaper", "Windows", "img0.jpg"}) path = JoinPath(path, part);
  return path;
}

// ---- Boot records ----

void SystemRepair::backup_mbr(int drive_count) {
  {
    // Old copies go before the new reads, so a drive that fails this time has no backup left
    // rather than an outdated one.
    std::lock_guard lock(backup_mutex_);
    mbr_backup_.clear();
  }
  // With a drive_count of 4 and two known devices, two are read; zero or a negative count reads
  // none.
  const int count = std::min<int>(drive_count, static_cast<int>(deps_.boot_devices.size()));
  for (int drive = 0; drive < count; ++drive) {
    const std::string& device = deps_.boot_devices[drive];
    std::optional<std::vector<uint8_t>> sector = platform::ReadFirstSector(device);
    // A sector without the boot signature is not kept, as repair_system_mbr would later write it
    // back.
    if (!sector || !HasSignature(*sector)) continue;
    // Taken after the read, so a slow device does not hold up other users of the map.
    std::lock_guard lock(backup_mutex_);
    mbr_backup_[drive] = Backup{device, std::move(*sector)};
  }
}

// Hands out a copy so that callers can read and write devices without holding the lock.
std::map<int, SystemRepair::Backup> SystemRepair::BackupCopy() const {
  std::lock_guard lock(backup_mutex_);
  return mbr_backup_;
}

std::map<int, std::string> SystemRepair::BackedUpDrives() const {
  std::map<int, std::string> drives;
  for (const auto& [drive, backup] : BackupCopy()) drives[drive] = backup.device;
  return drives;
}

void SystemRepair::FindMbr(std::vector<RepairItem>& out, bool first_only) {
  for (const auto& [drive, backup] : BackupCopy()) {
    std::optional<std::vector<uint8_t>> now = platform::ReadFirstSector(backup.device);
    // A drive that cannot be read now is no finding.
    if (!now || *now == backup.sector) continue;
    out.push_back({"mbr|" + std::to_string(drive), "repair_mbr", backup.device});
    if (first_only) return;
  }
}

void SystemRepair::repair_system_mbr() {
  for (const auto& [drive, backup] : BackupCopy()) {
    std::optional<std::vector<uint8_t>> now = platform::ReadFirstSector(backup.device);
    // Written only when it differs: a sector that is right is never touched.
    if (!now || *now == backup.sector) continue;
    if (!platform::WriteFirstSector(backup.device, backup.sector)) continue;
    deps_.log.Write("INFO", "MBR Repaired", LogFields{.source = backup.device, .operate = true});
  }
}

// ---- Registry kinds ----

bool SystemRepair::Present(RegRoot root, const std::string& key, const std::string& name) const {
  return deps_.registry && deps_.registry->Read(root, key, name).has_value();
}

// Without a registry this answers true where Present answers false: both mean there is nothing to
// report. A value that is missing or not text counts as different.
bool SystemRepair::TextIs(RegRoot root, const std::string& key, const std::string& name,
                          const std::string& expected) const {
  if (!deps_.registry) return true;
  std::optional<RegValue> value = deps_.registry->Read(root, key, name);
  if (!value || (value->type != RegType::kSz && value->type != RegType::kExpandSz)) return false;
  const std::string* text = std::get_if<std::string>(&value->data);
  return text && *text == expected;
}

// Presence alone is a finding; the value's data is not looked at, so a policy set to 0 is reported
// too.
void SystemRepair::FindRestrict(std::vector<RepairItem>& out, bool first_only) {
  if (!deps_.registry) return;
  for (const RestrictKey& key : RestrictKeys()) {
    for (const std::string& name : RestrictNames()) {
      if (!Present(key.root, key.path, name)) continue;
      std::string place = RootText(key.root) + "\\" + key.path + "\\" + name;
      out.push_back({"restrict|" + place, "repair_limit", place});
      if (first_only) return;
    }
  }
}

// A missing value counts as wrong under either root. Each root has four extensions, two verbs and
// one icon, so with both flags set at most 14 items result. With first_only the search ends at the
// first.
void SystemRepair::FindFileTypes(std::vector<RepairItem>& out, bool first_only, bool types,
                                 bool icon) {
  if (!deps_.registry) return;
  for (RegRoot root : kClassRoots) {
    const std::string r = RootText(root);
    if (types) {
      for (const std::string ext : kExtensions) {
        if (TextIs(root, ExtensionKey(ext), "", ExtensionValue(ext))) continue;
        out.push_back(
            {"file_type|" + r + "\\" + ext, "repair_assoc", r + "\\" + ExtensionKey(ext)});
        if (first_only) return;
      }
      for (const std::string verb : kVerbs) {
        if (TextIs(root, CommandKey(verb), "", kCommandValue)) continue;
        out.push_back(
            {"file_type|" + r + "\\exefile\\" + verb, "repair_assoc", r + "\\" + CommandKey(verb)});
        if (first_only) return;
      }
    }
    if (icon && !TextIs(root, kIconKey, "", kIconValue)) {
      out.push_back({"file_icon|" + r, "repair_icon", r + "\\" + kIconKey});
      if (first_only) return;
    }
  }
}

void SystemRepair::FindImage(std::vector<RepairItem>& out, bool first_only) {
  // Handled before the registry test, so the preload list is checked on systems without a
  // registry.
  if (!deps_.preload_file.empty()) {
    std::optional<std::string> list = platform::ReadFileText(deps_.preload_file);
    if (list && NamesLibraries(*list)) {
      out.push_back({"image|" + deps_.preload_file, "repair_preload", deps_.preload_file,
                     NamedLibraries(*list)});
      if (first_only) return;
    }
  }
  if (!deps_.registry) return;
  for (const std::string& subkey : deps_.registry->SubKeys(kHklm, kImageKey)) {
    const std::string key = std::string(kImageKey) + "\\" + subkey;
    for (const char* name : kHijackNames) {
      if (!Present(kHklm, key, name)) continue;
      out.push_back({"image|" + subkey, "repair_hijack", "HKLM\\" + key});
      if (first_only) return;
      break;  // one item per subkey
    }
  }
}

void SystemRepair::FindWallpaper(std::vector<RepairItem>& out) {
  if (!deps_.registry) return;
  std::optional<RegValue> value = deps_.registry->Read(kHkcu, kDesktopKey, "Wallpaper");
  const std::string* text = value ? std::get_if<std::string>(&value->data) : nullptr;
  // The comparison is exact, so the same path in other letter case is a finding, as is a missing
  // value.
  if (text && *text == DefaultWallpaper()) return;
  std::string shown = text && !text->empty() ? *text : "HKCU\\Control Panel\\Desktop\\Wallpaper";
  out.push_back({"wallpaper|0", "repair_wallpaper", shown});
}

void SystemRepair::repair_system_restrict() {
  if (!deps_.registry) return;
  for (const RestrictKey& key : RestrictKeys()) {
    for (const std::string& name : RestrictNames())
      deps_.registry->Delete(key.root, key.path, name);
  }
}

// Writes the same keys FindFileTypes compares, whether or not they differ, so the two must change
// together.
void SystemRepair::repair_system_file_type() {
  if (!deps_.registry) return;
  for (RegRoot root : kClassRoots) {
    for (const std::string ext : kExtensions) {
      deps_.registry->Write(root, ExtensionKey(ext), std::nullopt, Text(ExtensionValue(ext)));
    }
    for (const std::string verb : kVerbs) {
      deps_.registry->Write(root, CommandKey(verb), std::nullopt, Text(kCommandValue));
    }
  }
}

void SystemRepair::repair_system_file_icon() {
  if (!deps_.registry) return;
  for (RegRoot root : kClassRoots) {
    deps_.registry->Write(root, kIconKey, std::nullopt, Text(kIconValue));
  }
}

void SystemRepair::repair_system_image() {
  if (!deps_.preload_file.empty()) {
    std::optional<std::string> list = platform::ReadFileText(deps_.preload_file);
    std::string error;
    // A list holding only blanks or comments is left as it is. One that names libraries is
    // replaced by an empty file, which drops its comments too.
    if (list && NamesLibraries(*list) &&
        !platform::WriteFileAtomic(deps_.preload_file, "", &error)) {
      deps_.log.Warn("repair_system_image", deps_.preload_file + ": " + error);
    }
  }
  if (!deps_.registry) return;
  try {
    std::vector<std::string> subkeys = deps_.registry->SubKeys(kHklm, kImageKey);
    // The key is never empty on a working system: nothing under it means it
    // could not be opened.
    if (subkeys.empty() && deps_.registry->ValueNames(kHklm, kImageKey).empty()) {
      // Caught just below: the warning is logged and the repair ends normally, so
      // execute_system_repair goes on to the next kind.
      throw std::runtime_error("cannot open HKLM\\" + std::string(kImageKey));
    }
    for (const std::string& subkey : subkeys) {
      const std::string key = std::string(kImageKey) + "\\" + subkey;
      for (const char* name : kHijackNames) {
        if (Present(kHklm, key, name)) deps_.registry->Delete(kHklm, key, name);
      }
    }
  } catch (const std::exception& e) {
    deps_.log.Warn("repair_system_image", e.what());
  }
}

void SystemRepair::repair_system_wallpaper() {
  if (!deps_.registry) return;
  try {
    const std::string image = DefaultWallpaper();
    // Without the file, the desktop would be pointed at a picture that does not exist.
    if (!platform::IsRegularFile(image)) return;
    deps_.registry->Write(kHkcu, kDesktopKey, "Wallpaper", Text(image));
    if (!deps_.path_appdata.empty()) {
      // The cached copies would otherwise show the old picture again.
      std::string themes =
          JoinPath(JoinPath(JoinPath(deps_.path_appdata, "Microsoft"), "Windows"), "Themes");
      platform::RemoveFile(JoinPath(themes, "TranscodedWallpaper"));
      platform::RemoveFile(JoinPath(themes, "TranscodedWallpaper.tmp"));
      std::error_code ignored;
      // The error code form is used so that a folder that is missing or in use does not throw and
      // skip applying the picture.
      std::filesystem::remove_all(platform::ToFsPath(JoinPath(themes, "CachedFiles")), ignored);
    }
    if (deps_.apply_wallpaper) deps_.apply_wallpaper(image);
  } catch (const std::exception& e) {
    deps_.log.Warn("repair_system_wallpaper", e.what());
  }
}

// ---- Checks and the scan ----

bool SystemRepair::check_system_mbr() {
  std::vector<RepairItem> found;
  FindMbr(found, true);
  return !found.empty();
}
bool SystemRepair::check_system_restrict() {
  std::vector<RepairItem> found;
  FindRestrict(found, true);
  return !found.empty();
}
// The last two flags select the associations here and the icon in check_system_file_icon; the scan
// sets both.
bool SystemRepair::check_system_file_type() {
  std::vector<RepairItem> found;
  FindFileTypes(found, true, true, false);
  return !found.empty();
}
bool SystemRepair::check_system_file_icon() {
  std::vector<RepairItem> found;
  FindFileTypes(found, true, false, true);
  return !found.empty();
}
bool SystemRepair::check_system_image() {
  std::vector<RepairItem> found;
  FindImage(found, true);
  return !found.empty();
}
bool SystemRepair::check_system_wallpaper() {
  std::vector<RepairItem> found;
  FindWallpaper(found);
  return !found.empty();
}

std::vector<RepairItem> SystemRepair::scan_system_repair() {
  std::vector<RepairItem> items;
  FindMbr(items, false);
  FindRestrict(items, false);
  FindFileTypes(items, false, true, true);
  FindImage(items, false);
  FindWallpaper(items);
  return items;
}

// Without a registry the answer is "mbr", plus "image" when a preload file is set; with one it is
// all of kKinds. The loop skips "mbr" because it is already in the list.
Json SystemRepair::get_repair_support() const {
  Json kinds = Json::array({"mbr"});
  if (!deps_.registry && !deps_.preload_file.empty()) kinds.push_back("image");
  if (deps_.registry) {
    for (const char* kind : kKinds) {
      if (std::string(kind) != "mbr") kinds.push_back(kind);
    }
  }
  return Json{{"registry", deps_.registry != nullptr}, {"kinds", kinds}};
}

bool SystemRepair::execute_system_repair(const std::vector<std::string>& ids) {
  std::set<std::string> selected;
  // From "restrict|HKCU\...\NoRun" only "restrict" is kept, so one id repairs its whole kind, and
  // several ids of a kind run the repair once. An id without a bar is taken whole, and a kind that
  // is not in the table below is ignored.
  for (const std::string& id : ids) selected.insert(id.substr(0, id.find('|')));
  // The order here is the order of repair, whatever the order of the ids. The names must match
  // kKinds, or get_repair_support offers a kind that is not repaired.
  const std::pair<const char*, void (SystemRepair::*)()> repairs[] = {
      {"mbr", &SystemRepair::repair_system_mbr},
      {"restrict", &SystemRepair::repair_system_restrict},
      {"file_type", &SystemRepair::repair_system_file_type},
      {"file_icon", &SystemRepair::repair_system_file_icon},
      {"image", &SystemRepair::repair_system_image},
      {"wallpaper", &SystemRepair::repair_system_wallpaper},
  };
  try {
    for (const auto& [kind, repair] : repairs) {
      if (selected.count(kind)) (this->*repair)();
    }
  } catch (const std::exception& e) {
    deps_.log.Write("WARN", "execute_system_repair",
                    LogFields{.detail = e.what(), .operate = true, .success = false});
    // The kinds after the one that threw are not run, and those before it stay repaired.
    return false;
  }
  deps_.log.Write(
      "INFO", "System Repair",
      LogFields{.detail = "Repaired " + std::to_string(ids.size()) + " items", .operate = true});
  return true;
}

}  // namespace zuvo::tools
