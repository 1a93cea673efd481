// System repair: finds and puts right the damage malware commonly does to a
// Windows installation (boot records, restriction policies, executable
// associations and icon, debugger hijacks, the desktop wallpaper). The page
// lists the findings; the user picks some and they are repaired by kind.
// System protection runs five of the repairs over and over.
//
// Threading: every method may be called from any thread. The boot-record
// backup is the only state; readers work on a copy of it. The repairs take
// no lock: running one twice at once writes the same reference values.
#ifndef ZUVO_TOOLS_SYSTEM_REPAIR_H_
#define ZUVO_TOOLS_SYSTEM_REPAIR_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/json.h"
#include "platform/registry.h"

namespace zuvo::tools {

struct RepairItem {
  std::string id;       // kind, "|", place; the kind is what gets repaired
  std::string display;  // the page's text key for the caption
  std::string path;     // what the page shows as the place
  // What is wrong there, when it says more than the kind: the libraries a
  // preload list forces into every program, a hijack's debugger.
  std::string detail;
  bool operator==(const RepairItem&) const = default;
};
void to_json(Json& j, const RepairItem& item);

struct RestrictKey {
  platform::RegRoot root;
  const char* path;
};
// The restriction policy value names and the keys each is looked for under.
const std::vector<std::string>& RestrictNames();
const std::vector<RestrictKey>& RestrictKeys();

class SystemRepair {
 public:
  struct Deps {
    EventLog& log;
    // Where the registry kinds are checked and repaired; null on systems
    // without a registry, where only the boot records apply.
    platform::Registry* registry = nullptr;
    // The devices of drives 0, 1, ... whose boot records are guarded.
    std::vector<std::string> boot_devices;
    std::string path_system;   // holds the default wallpaper
    std::string path_appdata;  // holds the theme cache
    // The dynamic linker's preload list (/etc/ld.so.preload) where the system
    // has one: libraries named there are forced into every program, the
    // counterpart of a debugger hijack. Empty: not looked at.
    std::string preload_file;
    // Shows the wallpaper on the desktop; null: only the setting is written.
    std::function<bool(const std::string& image)> apply_wallpaper;
  };

  explicit SystemRepair(Deps deps);
  SystemRepair(const SystemRepair&) = delete;
  SystemRepair& operator=(const SystemRepair&) = delete;

  // Replaces the backup with the first sectors of the first `drive_count`
  // devices that read whole and end in the 0x55 0xAA signature.
  void backup_mbr(int drive_count = 26);
  // Drive number -> device, of the drives in the backup.
  std::map<int, std::string> BackedUpDrives() const;

  bool check_system_mbr();
  bool check_system_restrict();
  bool check_system_file_type();
  bool check_system_file_icon();
  bool check_system_image();
  bool check_system_wallpaper();
  std::vector<RepairItem> scan_system_repair();
  // What applies on this system: {"registry": bool, "kinds": [kinds]}; the
  // hijack kind ("image") applies without a registry when the preload list
  // is looked at.
  Json get_repair_support() const;

  // Runs each selected kind's repair once, in a fixed order; false when one
  // failed as a whole.
  bool execute_system_repair(const std::vector<std::string>& ids);
  void repair_system_mbr();
  void repair_system_restrict();
  void repair_system_file_type();
  void repair_system_file_icon();
  void repair_system_image();
  void repair_system_wallpaper();

  // The wallpaper the system comes with.
  std::string DefaultWallpaper() const;

 private:
  struct Backup {
    std::string device;
    std::vector<uint8_t> sector;
  };
  std::map<int, Backup> BackupCopy() const;
  bool Present(platform::RegRoot root, const std::string& key, const std::string& name) const;
  bool TextIs(platform::RegRoot root, const std::string& key, const std::string& name,
              const std::string& expected) const;
  // Each finding in scan order; `first_only` stops at the first.
  void FindMbr(std::vector<RepairItem>& out, bool first_only);
  void FindRestrict(std::vector<RepairItem>& out, bool first_only);
  void FindFileTypes(std::vector<RepairItem>& out, bool first_only, bool types, bool icon);
  void FindImage(std::vector<RepairItem>& out, bool first_only);
  void FindWallpaper(std::vector<RepairItem>& out);

  Deps deps_;
  mutable std::mutex backup_mutex_;
  std::map<int, Backup> mbr_backup_;  // under backup_mutex_
};

}  // namespace zuvo::tools

#endif  // ZUVO_TOOLS_SYSTEM_REPAIR_H_
