// systemd units started for boot or log-on, and timers, of the system and
// of the user. Enabled means linked from a target's .wants or .requires
// folder in the configuration folder. With systemd running, changes go
// through systemctl; without it (a chroot, a container, these tests) they
// are made on the links themselves.

#include <optional>
#include <set>
#include <sstream>

#include "platform/autostart_source.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"

namespace zuvo::platform::autostart {
namespace {

using Rules = NativePathRules;

struct UnitFile {
  std::string path;
  std::string exec;
  std::vector<std::string> wanted_by;
  std::vector<std::string> required_by;
};

std::optional<UnitFile> ReadUnit(const std::string& path) {
  std::optional<std::string> content = ReadFileText(path);
  if (!content) return std::nullopt;
  UnitFile unit;
  unit.path = path;
  for (const std::string& raw : Lines(*content)) {
    std::string line = Trim(raw);
    size_t eq = line.find('=');
    if (eq == std::string::npos || line.starts_with("#") || line.starts_with(";")) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if ((key == "ExecStart" || key == "Unit") && unit.exec.empty()) {
      // Prefixes that change how systemd runs the command, not which.
      size_t skip = value.find_first_not_of("-@+!:");
      unit.exec = skip == std::string::npos ? "" : value.substr(skip);
    }
    if (key == "WantedBy" || key == "RequiredBy") {
      std::istringstream words(value);
      std::string word;
      while (words >> word) (key == "WantedBy" ? unit.wanted_by : unit.required_by).push_back(word);
    }
  }
  return unit;
}

// Units the system cannot do without: its own daemons, log-in terminals and
// message bus.
bool IsSystemUnit(const std::string& name, const std::string& exec) {
  for (std::string_view prefix : {"systemd-", "dbus", "getty@", "serial-getty@", "user@",
                                  "user-runtime-dir@", "autovt@", "emergency", "rescue"}) {
    if (name.starts_with(prefix)) return true;
  }
  return AsciiLower(exec).find("/lib/systemd/") != std::string::npos;
}

bool IsUnitName(const std::string& name, bool timers) {
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
  if (name.find("@.") != std::string::npos) return false;  // a template, not a unit
  return name.ends_with(timers ? ".timer" : ".service");
}

bool IsStartFolder(const DirEntry& entry) {
  return entry.is_dir && !entry.is_link &&
         (entry.name.ends_with(".wants") || entry.name.ends_with(".requires"));
}

// The units of the kind linked from a .wants or .requires folder of `config`.
std::set<std::string> LinkedUnits(const std::string& config, bool timers) {
  std::set<std::string> units;
  std::unique_ptr<DirReader> reader = DirReader::Open(config);
  DirEntry entry;
  while (reader && reader->Next(&entry)) {
    if (!IsStartFolder(entry)) continue;
    std::unique_ptr<DirReader> inner = DirReader::Open(Rules::Join(config, entry.name));
    DirEntry link;
    while (inner && inner->Next(&link)) {
      if (link.is_link && IsUnitName(link.name, timers)) units.insert(link.name);
    }
  }
  return units;
}

// Removes the links of `config` that start `unit` ({target}.wants/{unit}
// and .requires), each relative to its opened folder.
AutostartStatus RemoveUnitLinks(const FolderHandle& config, const std::string& config_path,
                                const std::string& unit) {
  std::string error;
  std::unique_ptr<DirReader> reader = config.List(&error);
  if (!reader) return AutostartStatus::Failed(config_path + ": " + error);
  DirEntry entry;
  while (reader->Next(&entry)) {
    if (!IsStartFolder(entry)) continue;
    std::string path = Rules::Join(config_path, entry.name);
    FolderHandle::Outcome outcome;
    std::unique_ptr<FolderHandle> wants = config.OpenChild(entry.name, path, &outcome, &error);
    if (!wants) return AutostartStatus::Failed(path + ": " + error);
    std::optional<FolderHandle::Facts> link = wants->Inspect(unit);
    if (link && link->is_link && !wants->RemoveFile(unit, link->identity, &error)) {
      return AutostartStatus::Failed(Rules::Join(path, unit) + ": " + error);
    }
  }
  if (!reader->error().empty())
    return AutostartStatus::Failed(config_path + ": " + reader->error());
  return AutostartStatus::Done();
}

// Links `unit` (whose file is `target`) from {name}{suffix} for each target
// `names` gives.
AutostartStatus LinkUnit(const FolderHandle& config, const std::string& config_path,
                         const std::string& unit, const std::string& target,
                         const std::vector<std::string>& names, const char* suffix) {
  for (const std::string& name : names) {
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) continue;
    std::string folder = name + suffix;
    std::string error;
    FolderHandle::Outcome outcome;
    std::unique_ptr<FolderHandle> dir = config.OpenOrMakeChild(folder, &outcome, &error);
    if (!dir) return AutostartStatus::Failed(Rules::Join(config_path, folder) + ": " + error);
    if (!dir->MakeLink(target, unit)) {
      return AutostartStatus::Failed("cannot link " + unit + " in " +
                                     Rules::Join(config_path, folder));
    }
  }
  return AutostartStatus::Done();
}

struct UnitId {
  bool user = false;
  std::string unit;
};

// {srv|tsk}|{user|system}|{unit}
std::optional<UnitId> ParseId(const std::string& id) {
  size_t kind_end = id.find('|');
  size_t scope_end = id.find('|', kind_end + 1);
  if (scope_end == std::string::npos) return std::nullopt;
  std::string scope = id.substr(kind_end + 1, scope_end - kind_end - 1);
  if (scope != "user" && scope != "system") return std::nullopt;
  return UnitId{scope == "user", id.substr(scope_end + 1)};
}

class UnitSource : public Autostart::Source {
 public:
  UnitSource(Folders folders, CommandRunner run, bool use_systemctl)
      : folders_(std::move(folders)), run_(std::move(run)), use_systemctl_(use_systemctl) {}

  AutostartListing List() override {
    AutostartListing listing;
    for (bool timers : {false, true}) {
      for (bool user : {false, true}) ListScope(timers, user, &listing.items);
    }
    return listing;
  }

  bool Claims(std::string_view id) const override {
    return id.starts_with("srv|") || id.starts_with("tsk|");
  }

  AutostartStatus Change(const std::string& id, AutostartChange change) override {
    std::optional<UnitId> parsed = ParseId(id);
    if (!parsed) return AutostartStatus::Failed("malformed id: " + id);
    const std::string& unit = parsed->unit;
    if (!IsUnitName(unit, unit.ends_with(".timer"))) {
      return AutostartStatus::Failed("not a unit: " + unit);
    }
    std::optional<UnitFile> file = FindUnit(parsed->user, unit);
    if (!file) return AutostartStatus::Failed("no unit file for " + unit);
    if (IsSystemUnit(unit, file->exec)) {
      return AutostartStatus::Failed("needed by the system: " + unit);
    }
    if (use_systemctl_) return ChangeBySystemctl(parsed->user, *file, unit, change);
    return ChangeLinks(parsed->user, *file, unit, change);
  }

 private:
  void ListScope(bool timers, bool user, std::vector<AutostartItem>* items) const {
    std::vector<std::string> folders = folders_.UnitFolders(user);
    std::set<std::string> enabled = LinkedUnits(folders.front(), timers);
    std::set<std::string> seen;
    for (const std::string& folder : folders) {
      std::vector<std::string> names(enabled.begin(), enabled.end());
      std::unique_ptr<DirReader> reader = DirReader::Open(folder);
      DirEntry entry;
      while (reader && reader->Next(&entry)) {
        if (!entry.is_dir && IsUnitName(entry.name, timers)) names.push_back(entry.name);
      }
      for (const std::string& name : names) {
        std::string path = Rules::Join(folder, name);
        if (seen.count(name) || !IsRegularFile(path)) continue;
        std::optional<UnitFile> unit = ReadUnit(path);
        if (!unit) continue;
        seen.insert(name);
        // Only units started for boot or log-on, or that can be.
        bool linked = enabled.count(name) > 0;
        if (!linked && unit->wanted_by.empty() && unit->required_by.empty()) continue;
        AutostartItem item;
        item.kind = timers ? AutostartKind::kSystemdTimer : AutostartKind::kSystemdUnit;
        item.scope = user ? AutostartScope::kUser : AutostartScope::kSystem;
        item.id = std::string(timers ? "tsk" : "srv") + (user ? "|user|" : "|system|") + name;
        item.name = name;
        item.command_line = unit->exec;
        item.enabled = linked;
        item.system_owned = IsSystemUnit(name, unit->exec);
        items->push_back(std::move(item));
      }
    }
  }

  // The file that defines `unit`: the configuration folder's before the vendor's.
  std::optional<UnitFile> FindUnit(bool user, const std::string& unit) const {
    for (const std::string& folder : folders_.UnitFolders(user)) {
      std::string path = Rules::Join(folder, unit);
      if (IsRegularFile(path)) return ReadUnit(path);
    }
    return std::nullopt;
  }

  std::vector<std::string> Systemctl(bool user, std::vector<std::string> args) const {
    std::vector<std::string> argv = {"systemctl"};
    if (user) argv.push_back("--user");
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  AutostartStatus ChangeBySystemctl(bool user, const UnitFile& file, const std::string& unit,
                                    AutostartChange change) {
    const char* verb = change == AutostartChange::kEnable ? "enable" : "disable";
    AutostartStatus switched = RunToSuccess(run_, Systemctl(user, {verb, unit}));
    if (!switched.ok() || change != AutostartChange::kRemove) return switched;
    if (IsLocal(user, file)) {
      std::string error;
      std::unique_ptr<FolderHandle> config = OpenConfig(user, /*make=*/false, &error);
      if (!config) return AutostartStatus::Failed(error);
      AutostartStatus removed = RemoveLocalFile(*config, user, unit);
      if (!removed.ok()) return removed;
    }
    return RunToSuccess(run_, Systemctl(user, {"daemon-reload"}));
  }

  AutostartStatus ChangeLinks(bool user, const UnitFile& file, const std::string& unit,
                              AutostartChange change) {
    bool enable = change == AutostartChange::kEnable;
    const std::string config_path = folders_.UnitFolders(user).front();
    std::string error;
    FolderHandle::Outcome outcome;
    std::unique_ptr<FolderHandle> config = OpenConfig(user, /*make=*/enable, &error, &outcome);
    if (!config) {
      // No configuration folder: nothing links the unit, nothing to undo.
      if (!enable && outcome == FolderHandle::Outcome::kNotAFolder) return AutostartStatus::Done();
      return AutostartStatus::Failed(error);
    }
    if (enable && file.wanted_by.empty() && file.required_by.empty()) {
      // Linked by hand, it stays so; otherwise nothing says where to link it.
      if (LinkedUnits(config_path, unit.ends_with(".timer")).count(unit)) {
        return AutostartStatus::Done();
      }
      return AutostartStatus::Failed(unit + " names no target to start it (WantedBy, RequiredBy)");
    }
    AutostartStatus unlinked = RemoveUnitLinks(*config, config_path, unit);
    if (!unlinked.ok()) return unlinked;
    if (enable) {
      AutostartStatus wanted =
          LinkUnit(*config, config_path, unit, file.path, file.wanted_by, ".wants");
      if (!wanted.ok()) return wanted;
      return LinkUnit(*config, config_path, unit, file.path, file.required_by, ".requires");
    }
    // A vendor's unit file stays: deleting stops it from starting.
    if (change == AutostartChange::kRemove && IsLocal(user, file)) {
      return RemoveLocalFile(*config, user, unit);
    }
    return AutostartStatus::Done();
  }

  bool IsLocal(bool user, const UnitFile& file) const {
    return Rules::Parent(file.path) == folders_.UnitFolders(user).front();
  }

  // The configuration folder; the user's is the user's to change: it is
  // opened from the home without following a link, and the links go
  // relative to it.
  std::unique_ptr<FolderHandle> OpenConfig(bool user, bool make, std::string* error,
                                           FolderHandle::Outcome* outcome = nullptr) const {
    const std::string config = folders_.UnitFolders(user).front();
    std::string why;
    std::unique_ptr<FolderHandle> folder =
        OpenBelow(user ? folders_.base : folders_.root, config, make, &why, outcome);
    if (!folder) *error = config + ": " + why;
    return folder;
  }

  AutostartStatus RemoveLocalFile(const FolderHandle& config, bool user, const std::string& unit) {
    std::string path = Rules::Join(folders_.UnitFolders(user).front(), unit);
    std::optional<FolderHandle::Facts> facts = config.Inspect(unit);
    if (!facts || !facts->is_file) return AutostartStatus::Failed(path + " is not a file any more");
    std::string error;
    if (!config.RemoveFile(unit, facts->identity, &error)) {
      return AutostartStatus::Failed(path + ": " + error);
    }
    return AutostartStatus::Done();
  }

  const Folders folders_;
  const CommandRunner run_;
  const bool use_systemctl_;
};

}  // namespace

std::unique_ptr<Autostart::Source> MakeUnitSource(Folders folders, CommandRunner run,
                                                  bool use_systemctl) {
  return std::make_unique<UnitSource>(std::move(folders), std::move(run), use_systemctl);
}

}  // namespace zuvo::platform::autostart
