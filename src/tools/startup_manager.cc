#include "tools/startup_manager.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/paths.h"
#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "processes/process_identity.h"

namespace zuvo::tools {
namespace {

constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kRunDisabledKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run_Disabled";
constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
constexpr char kDisabledSuffix[] = "_Disabled";
// The predefined key handles as numbers, which the ids carry.
constexpr char kHklm[] = "2147483650";
constexpr char kHkcu[] = "2147483649";
constexpr size_t kManageWorkers = 5;

// Entries and crontabs are small; anything bigger is not read.
constexpr size_t kMaxEntryBytes = 1u << 20;

using platform::FolderHandle;

// The folder `folder`, which lies below `base`, reached from `base` one name
// at a time without following a link (and, with `make`, made where missing).
// The user may change everything below their home while root works there.
std::unique_ptr<FolderHandle> OpenBelow(const std::string& base, const std::string& folder,
                                        bool make, std::string* error) {
  FolderHandle::Outcome outcome;
  if (!make) return FolderHandle::OpenWithoutLinks(folder, base, &outcome, error);
  if (!platform::IsDirectory(base)) platform::CreateDirectories(base);
  std::unique_ptr<FolderHandle> at = FolderHandle::Open(base, &outcome, error);
  std::string form = ComparisonForm(folder);
  std::string base_form = ComparisonForm(base);
  if (form.size() < base_form.size() || form.compare(0, base_form.size(), base_form) != 0) {
    *error = folder + " is not below " + base;
    return nullptr;
  }
  std::string rest = folder.substr(std::min(folder.size(), base.size()));
  std::istringstream names(rest);
  std::string name;
  while (at && std::getline(names, name, '/')) {
    if (name.empty() || name == ".") continue;
    at = at->OpenOrMakeChild(name, &outcome, error);
    if (!at && outcome == FolderHandle::Outcome::kNotFollowed) {
      *error = "a symbolic link is on the path (" + name + "); links are not followed";
    }
  }
  return at;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(b, e - b + 1));
}

// The first file path of a command line, or the whole line.
std::string PathOf(const std::string& cmdline) {
  std::vector<std::string> paths = extract_paths_from_cmdline(cmdline);
  return paths.empty() ? cmdline : paths.front();
}

std::string RegText(const platform::RegValue& value) {
  if (const auto* text = std::get_if<std::string>(&value.data)) return *text;
  if (const auto* number = std::get_if<uint64_t>(&value.data)) return std::to_string(*number);
  if (const auto* list = std::get_if<std::vector<std::string>>(&value.data)) {
    std::string joined;
    for (const std::string& s : *list) joined += (joined.empty() ? "" : " ") + s;
    return joined;
  }
  return {};
}

std::optional<uint64_t> RegNumber(platform::Registry& registry, const std::string& key,
                                  const std::string& name) {
  auto value = registry.Read(platform::RegRoot::kLocalMachine, key, name);
  if (!value) return std::nullopt;
  if (const auto* number = std::get_if<uint64_t>(&value->data)) return *number;
  return std::nullopt;
}

std::optional<platform::RegRoot> RootFromId(std::string_view number) {
  if (number == kHklm) return platform::RegRoot::kLocalMachine;
  if (number == kHkcu) return platform::RegRoot::kCurrentUser;
  return std::nullopt;
}

bool IsRunKey(std::string_view key) {
  return PathEqual(key, kRunKey) || PathEqual(key, kRunDisabledKey) ||
         Lower(key) == Lower(kRunKey) || Lower(key) == Lower(kRunDisabledKey);
}

std::string RemoveAll(std::string text, std::string_view what) {
  for (size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
  return text;
}

// ---- Linux: desktop entries and units ----

struct DesktopEntry {
  std::string name;
  std::string exec;
  bool enabled = true;
};

// The [Desktop Entry] group's keys.
std::map<std::string, std::string> DesktopKeys(const std::string& content) {
  std::map<std::string, std::string> keys;
  std::istringstream in(content);
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.starts_with("[")) {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    size_t eq = line.find('=');
    if (!in_group || line.starts_with("#") || eq == std::string::npos) continue;
    keys.emplace(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
  return keys;
}

DesktopEntry ReadDesktopEntry(const std::string& content, const std::string& file_name) {
  std::map<std::string, std::string> keys = DesktopKeys(content);
  DesktopEntry entry;
  entry.name = keys.count("Name") ? keys["Name"] : file_name;
  entry.exec = keys["Exec"];
  entry.enabled =
      Lower(keys["Hidden"]) != "true" && Lower(keys["X-GNOME-Autostart-enabled"]) != "false";
  return entry;
}

// `content` with `key` set in its [Desktop Entry] group, added when missing.
std::string SetDesktopKey(const std::string& content, const std::string& key,
                          const std::string& value) {
  std::istringstream in(content);
  std::string line, out;
  bool in_group = false, done = false, seen_group = false;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.starts_with("[")) {
      if (in_group && !done) {
        out += key + "=" + value + "\n";
        done = true;
      }
      in_group = t == "[Desktop Entry]";
      seen_group = seen_group || in_group;
    } else if (in_group && !done) {
      size_t eq = t.find('=');
      if (eq != std::string::npos && Trim(t.substr(0, eq)) == key) {
        out += key + "=" + value + "\n";
        done = true;
        continue;
      }
    }
    out += line + "\n";
  }
  if (!seen_group) out = "[Desktop Entry]\n" + out;
  if (!done) out += key + "=" + value + "\n";
  return out;
}

struct UnitFile {
  std::string path;
  std::string exec;
  std::vector<std::string> wanted_by;
  std::vector<std::string> required_by;
};

std::optional<UnitFile> ReadUnit(const std::string& path) {
  std::optional<std::string> content = platform::ReadFileText(path);
  if (!content) return std::nullopt;
  UnitFile unit;
  unit.path = path;
  std::istringstream in(*content);
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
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
// message bus. They are neither listed nor changed.
bool IsSystemUnit(const std::string& name, const std::string& exec) {
  for (std::string_view prefix : {"systemd-", "dbus", "getty@", "serial-getty@", "user@",
                                  "user-runtime-dir@", "autovt@", "emergency", "rescue"}) {
    if (name.starts_with(prefix)) return true;
  }
  return Lower(exec).find("/lib/systemd/") != std::string::npos;
}

bool IsUnitName(const std::string& name, bool timers) {
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
  if (name.find("@.") != std::string::npos) return false;  // a template, not a unit
  return name.ends_with(timers ? ".timer" : ".service");
}

// Removes the links of `config` that start `unit` ({folder}.wants/{unit}
// and .requires), each relative to its opened folder.
void RemoveUnitLinks(const FolderHandle& config, const std::string& config_path,
                     const std::string& unit) {
  std::unique_ptr<platform::DirReader> reader = config.List(nullptr);
  if (!reader) return;
  platform::DirEntry entry;
  while (reader->Next(&entry)) {
    if (!entry.is_dir || entry.is_link) continue;
    if (!entry.name.ends_with(".wants") && !entry.name.ends_with(".requires")) continue;
    FolderHandle::Outcome outcome;
    std::unique_ptr<FolderHandle> wants =
        config.OpenChild(entry.name, JoinPath(config_path, entry.name), &outcome, nullptr);
    std::optional<FolderHandle::Facts> link = wants ? wants->Inspect(unit) : std::nullopt;
    if (link && link->is_link) wants->RemoveFile(unit, link->identity, nullptr);
  }
}

std::set<std::string> LinkedUnits(const std::string& config, bool timers) {
  std::set<std::string> units;
  std::unique_ptr<platform::DirReader> reader = platform::DirReader::Open(config);
  if (!reader) return units;
  platform::DirEntry entry;
  while (reader->Next(&entry)) {
    if (!entry.is_dir || entry.is_link) continue;
    if (!entry.name.ends_with(".wants") && !entry.name.ends_with(".requires")) continue;
    auto inner = platform::DirReader::Open(JoinPath(config, entry.name));
    platform::DirEntry link;
    while (inner && inner->Next(&link)) {
      if (link.is_link && IsUnitName(link.name, timers)) units.insert(link.name);
    }
  }
  return units;
}

bool IsSystemTask(const std::string& name) {
  return Lower(name).starts_with("\\microsoft\\windows\\");
}

}  // namespace

void to_json(Json& j, const StartupItem& item) {
  j = Json{{"id", item.id},
           {"type", item.type},
           {"name", item.name},
           {"status", item.status},
           {"path", PagePath(item.path)}};
}

std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      any = true;
    } else if (c == '\r') {
    } else if (c == '\n') {
      if (any || !field.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
      }
      row.clear();
      field.clear();
      any = false;
    } else {
      field += c;
      any = true;
    }
  }
  if (any || !field.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<StartupItem> TasksFromCsv(std::string_view text) {
  std::vector<StartupItem> items;
  std::vector<std::vector<std::string>> rows = ParseCsv(text);
  for (size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& row = rows[r];
    if (row.size() <= 8 || Trim(row[1]).empty() || Trim(row[8]).empty()) continue;
    // schtasks repeats its header before each folder's tasks.
    if (row[1] == "TaskName" || row[8] == "N/A") continue;
    if (Lower(row[8]).find("windows") != std::string::npos) continue;
    // The system's own tasks, whose commands often hide the folder behind %windir%.
    if (IsSystemTask(row[1])) continue;
    size_t slash = row[1].rfind('\\');
    items.push_back({"tsk|" + row[1], "type_tsk",
                     slash == std::string::npos ? row[1] : row[1].substr(slash + 1),
                     row[3] == "Disabled" ? "disabled" : "enabled", PathOf(row[8])});
  }
  return items;
}

StartupManager::StartupManager(Deps deps) : deps_(std::move(deps)) {}

std::string StartupManager::UserConfig() const {
  if (deps_.home.empty()) {
    std::optional<std::string> xdg = platform::GetEnv("XDG_CONFIG_HOME");
    if (xdg && !xdg->empty()) return *xdg;
    return JoinPath(platform::GetEnv("HOME").value_or(""), ".config");
  }
  return JoinPath(deps_.home, ".config");
}

std::string StartupManager::UserBase() const {
  if (!deps_.home.empty()) return deps_.home;
  std::optional<std::string> xdg = platform::GetEnv("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty()) return *xdg;
  return platform::GetEnv("HOME").value_or("");
}

void StartupManager::NoteListed(const std::string& file, const platform::FileIdentity& id) {
  std::lock_guard lock(listed_mutex_);
  listed_[ComparisonForm(file)] = id;
}

std::optional<platform::FileIdentity> StartupManager::ListedIdentity(
    const std::string& file) const {
  std::lock_guard lock(listed_mutex_);
  auto it = listed_.find(ComparisonForm(file));
  if (it == listed_.end()) return std::nullopt;
  return it->second;
}

std::string StartupManager::UserAutostart() const {
  return JoinPath(UserConfig(), "autostart");
}

std::string StartupManager::SystemAutostart() const {
  return JoinPath(deps_.system_root, "etc/xdg/autostart");
}

std::vector<std::string> StartupManager::UnitFolders(bool user) const {
  if (user) {
    return {JoinPath(UserConfig(), "systemd/user"), JoinPath(deps_.system_root, "etc/systemd/user"),
            JoinPath(deps_.system_root, "usr/lib/systemd/user")};
  }
  return {JoinPath(deps_.system_root, "etc/systemd/system"),
          JoinPath(deps_.system_root, "usr/lib/systemd/system"),
          JoinPath(deps_.system_root, "lib/systemd/system")};
}

std::vector<StartupItem> StartupManager::RegistryItems() {
  std::vector<StartupItem> items;
  struct RunKey {
    platform::RegRoot root;
    const char* id_root;
    const char* key;
    const char* status;
  };
  const RunKey keys[] = {
      {platform::RegRoot::kLocalMachine, kHklm, kRunKey, "enabled"},
      {platform::RegRoot::kCurrentUser, kHkcu, kRunKey, "enabled"},
      {platform::RegRoot::kLocalMachine, kHklm, kRunDisabledKey, "disabled"},
      {platform::RegRoot::kCurrentUser, kHkcu, kRunDisabledKey, "disabled"},
  };
  for (const RunKey& key : keys) {
    try {
      for (const std::string& name : deps_.registry.ValueNames(key.root, key.key)) {
        auto value = deps_.registry.Read(key.root, key.key, name);
        std::string data = value ? RegText(*value) : "";
        items.push_back({std::string("reg|") + key.id_root + "|" + key.key + "|" + name, "type_reg",
                         name, key.status, PathOf(data)});
      }
    } catch (const std::exception&) {
      // A key that cannot be read is skipped.
    }
  }
  return items;
}

std::vector<StartupItem> StartupManager::ServiceItems() {
  std::vector<StartupItem> items;
  try {
    for (const std::string& name :
         deps_.registry.SubKeys(platform::RegRoot::kLocalMachine, kServicesKey)) {
      std::string key = std::string(kServicesKey) + "\\" + name;
      std::optional<uint64_t> type = RegNumber(deps_.registry, key, "Type");
      std::optional<uint64_t> start = RegNumber(deps_.registry, key, "Start");
      if (!type || (*type != 16 && *type != 32 && *type != 256)) continue;
      if (!start || *start < 2 || *start > 4) continue;
      auto image = deps_.registry.Read(platform::RegRoot::kLocalMachine, key, "ImagePath");
      std::string path = image ? RegText(*image) : "";
      std::string lower = Lower(path);
      if (path.empty() || lower.find("svchost") != std::string::npos ||
          lower.find("windows") != std::string::npos) {
        continue;
      }
      items.push_back(
          {"srv|" + name, "type_srv", name, *start == 2 ? "enabled" : "disabled", PathOf(path)});
    }
  } catch (...) {
    deps_.log.WarnCaught("get_startup_items");  // the services read so far are listed
  }
  return items;
}

std::vector<StartupItem> StartupManager::TaskItems() {
  try {
    platform::CommandResult result = deps_.run({"schtasks", "/query", "/fo", "csv", "/v"});
    if (!result.started) return {};
    return TasksFromCsv(result.output);
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<StartupItem> StartupManager::AutostartItems() {
  std::vector<StartupItem> items;
  std::set<std::string> user_names;
  for (const std::string& folder : {UserAutostart(), SystemAutostart()}) {
    bool user = folder == UserAutostart();
    auto reader = platform::DirReader::Open(folder);
    platform::DirEntry entry;
    while (reader && reader->Next(&entry)) {
      if (entry.is_dir || entry.is_link || !entry.name.ends_with(".desktop")) continue;
      // A user's entry of the same name stands in for the system's.
      if (user) {
        user_names.insert(entry.name);
      } else if (user_names.count(entry.name)) {
        continue;
      }
      std::string file = JoinPath(folder, entry.name);
      std::optional<std::string> content = platform::ReadFileText(file);
      if (!content) continue;
      if (std::optional<platform::FileIdentity> id = platform::IdentifyFile(file)) {
        NoteListed(file, *id);
      }
      DesktopEntry desktop = ReadDesktopEntry(*content, entry.name);
      items.push_back({"xdg|" + file, "type_reg", desktop.name,
                       desktop.enabled ? "enabled" : "disabled", PathOf(desktop.exec)});
    }
  }
  return items;
}

std::vector<StartupItem> StartupManager::UnitItems(bool timers) {
  std::vector<StartupItem> items;
  for (bool user : {false, true}) {
    std::vector<std::string> folders = UnitFolders(user);
    std::set<std::string> enabled = LinkedUnits(folders.front(), timers);
    std::set<std::string> seen;
    for (const std::string& folder : folders) {
      auto reader = platform::DirReader::Open(folder);
      platform::DirEntry entry;
      std::vector<std::string> names(enabled.begin(), enabled.end());
      while (reader && reader->Next(&entry)) {
        if (!entry.is_dir && IsUnitName(entry.name, timers)) names.push_back(entry.name);
      }
      for (const std::string& name : names) {
        std::string file = JoinPath(folder, name);
        if (seen.count(name) || !platform::IsRegularFile(file)) continue;
        std::optional<UnitFile> unit = ReadUnit(file);
        if (!unit) continue;
        seen.insert(name);
        // Only units started for boot or log-on, or that can be.
        if (!enabled.count(name) && unit->wanted_by.empty() && unit->required_by.empty()) continue;
        if (IsSystemUnit(name, unit->exec)) continue;
        std::string kind = timers ? "tsk" : "srv";
        items.push_back({kind + (user ? "|user|" : "|system|") + name,
                         timers ? "type_tsk" : "type_srv", name,
                         enabled.count(name) ? "enabled" : "disabled", PathOf(unit->exec)});
      }
    }
  }
  return items;
}

namespace {

// A "@reboot" line of a crontab: its command, and whether it is one we
// switched off (kept as a comment behind our marker, so it can come back).
constexpr std::string_view kRebootPrefix = "@reboot";
constexpr std::string_view kCronOffMarker = "#zuvo-disabled ";

struct CronStart {
  std::string command;
  bool enabled = true;
};

std::optional<CronStart> CronStartOf(std::string_view line) {
  std::string text = Trim(line);
  bool enabled = true;
  if (text.starts_with(kCronOffMarker)) {
    enabled = false;
    text = Trim(text.substr(kCronOffMarker.size()));
  }
  if (!text.starts_with(kRebootPrefix) || text.size() == kRebootPrefix.size() ||
      (text[kRebootPrefix.size()] != ' ' && text[kRebootPrefix.size()] != '\t')) {
    return std::nullopt;
  }
  std::string command = Trim(text.substr(kRebootPrefix.size()));
  if (command.empty()) return std::nullopt;
  return CronStart{command, enabled};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<StartupItem> StartupManager::CronItems() {
  std::vector<StartupItem> items;
  platform::CommandResult listed = deps_.run({"crontab", "-l"});
  // No crontab at all exits non-zero: nothing to list.
  if (!listed.started || listed.exit_code != 0) return items;
  for (const std::string& line : Lines(listed.output)) {
    if (std::optional<CronStart> start = CronStartOf(line)) {
      items.push_back({"cron|" + start->command, "type_tsk", start->command,
                       start->enabled ? "enabled" : "disabled", PathOf(start->command)});
    }
  }
  return items;
}

void StartupManager::ManageCron(const std::string& command, const std::string& action) {
  std::lock_guard lock(cron_mutex_);
  platform::CommandResult listed = deps_.run({"crontab", "-l"});
  if (!listed.started || listed.exit_code != 0) throw std::runtime_error("no crontab to change");
  std::string updated;
  bool found = false;
  for (const std::string& line : Lines(listed.output)) {
    std::optional<CronStart> start = CronStartOf(line);
    if (!start || start->command != command) {
      updated += line + "\n";
      continue;
    }
    found = true;
    if (action == "delete") continue;
    std::string reboot = std::string(kRebootPrefix) + " " + command;
    updated += (action == "enable" ? "" : std::string(kCronOffMarker)) + reboot + "\n";
  }
  if (!found) throw std::runtime_error("not a listed start: @reboot " + command);
  // crontab installs a whole file by its name: it is written where no other
  // user may replace it (the program's own folder, or else the user's folder
  // reached without following a link).
  const char kFileName[] = "zuvo-crontab";
  const bool own = !deps_.work_folder.empty();
  const std::string where = own ? deps_.work_folder : UserConfig();
  std::string file = JoinPath(where, kFileName);
  std::string error;
  std::unique_ptr<FolderHandle> folder =
      OpenBelow(own ? deps_.work_folder : UserBase(), where, true, &error);
  if (!folder ||
      !folder->WriteFile(kFileName, updated, std::nullopt, /*owner_only=*/true, &error)) {
    throw std::runtime_error(file + ": " + error);
  }
  std::optional<FolderHandle::Facts> written = folder->Inspect(kFileName);
  platform::CommandResult installed = deps_.run({"crontab", file});
  if (written) folder->RemoveFile(kFileName, written->identity, nullptr);
  if (!installed.started || installed.exit_code != 0) {
    throw std::runtime_error("crontab refused the change: " + Trim(installed.output));
  }
}

std::vector<StartupItem> StartupManager::get_startup_list() {
  bool windows = deps_.flavor == platform::StartupFlavor::kWindows;
  // The three kinds are gathered side by side, each on a thread of its own.
  auto first =
      std::async(std::launch::async, [&] { return windows ? RegistryItems() : AutostartItems(); });
  auto second =
      std::async(std::launch::async, [&] { return windows ? ServiceItems() : UnitItems(false); });
  auto third = std::async(std::launch::async, [&] {
    if (windows) return TaskItems();
    std::vector<StartupItem> starts = UnitItems(true);
    std::vector<StartupItem> cron = CronItems();
    starts.insert(starts.end(), cron.begin(), cron.end());
    return starts;
  });
  std::vector<StartupItem> items = first.get();
  for (auto* part : {&second, &third}) {
    std::vector<StartupItem> more = part->get();
    items.insert(items.end(), more.begin(), more.end());
  }
  return items;
}

void StartupManager::ManageRegistry(const std::string& id, const std::string& action) {
  // reg|{root}|{key}|{name}: the name is the rest, "|" included.
  size_t a = id.find('|');
  size_t b = id.find('|', a + 1);
  size_t c = b == std::string::npos ? b : id.find('|', b + 1);
  if (c == std::string::npos) throw std::runtime_error("malformed id: " + id);
  std::optional<platform::RegRoot> root = RootFromId(id.substr(a + 1, b - a - 1));
  std::string key = id.substr(b + 1, c - b - 1);
  std::string name = id.substr(c + 1);
  if (!root || !IsRunKey(key)) throw std::runtime_error("not a start-up entry: " + id);
  if (action == "delete") {
    if (!deps_.registry.Delete(*root, key, name)) throw std::runtime_error("cannot delete " + id);
    return;
  }
  std::string target = action == "enable" ? RemoveAll(key, kDisabledSuffix)
                       : key.find(kDisabledSuffix) != std::string::npos ? key
                                                                        : key + kDisabledSuffix;
  if (target == key) return;
  auto value = deps_.registry.Read(*root, key, name);
  std::string data = value ? RegText(*value) : "";
  if (data.empty()) return;
  // Written to its new key before it leaves the old one: a failure never
  // loses the entry.
  if (!deps_.registry.Write(*root, target, name, {platform::RegType::kSz, data})) {
    throw std::runtime_error("cannot write " + name + " to " + target);
  }
  if (!deps_.registry.Delete(*root, key, name)) {
    throw std::runtime_error("cannot remove " + name + " from " + key);
  }
}

void StartupManager::ManageAutostart(const std::string& file, const std::string& action) {
  std::string folder = ParentPath(file);
  std::string name = BaseName(file);
  bool user = folder == UserAutostart();
  if ((!user && folder != SystemAutostart()) || !name.ends_with(".desktop") ||
      name.find("..") != std::string::npos || platform::IsReparsePoint(file)) {
    throw std::runtime_error("not an autostart entry: " + file);
  }
  std::string error;
  // The user's own folder: never through a link, and only the entry listed.
  std::unique_ptr<FolderHandle> user_folder;
  std::optional<platform::FileIdentity> listed;
  if (user) {
    user_folder = OpenBelow(UserBase(), UserAutostart(), /*make=*/false, &error);
    if (!user_folder) throw std::runtime_error(UserAutostart() + ": " + error);
    listed = ListedIdentity(file);
    if (!listed) throw std::runtime_error("not a listed autostart entry: " + file);
  }
  if (action == "delete") {
    std::unique_ptr<FolderHandle> from =
        user ? std::move(user_folder)
             : OpenBelow(deps_.system_root, SystemAutostart(), /*make=*/false, &error);
    if (!from || !from->RemoveFile(name, listed, &error)) throw std::runtime_error(error);
    return;
  }
  std::optional<std::string> content = user ? user_folder->ReadFile(name, kMaxEntryBytes, &error)
                                            : platform::ReadFileText(file, &error);
  if (!content) throw std::runtime_error("cannot read " + file + ": " + error);
  bool enable = action == "enable";
  std::string updated = SetDesktopKey(*content, "Hidden", enable ? "false" : "true");
  if (DesktopKeys(updated).count("X-GNOME-Autostart-enabled")) {
    updated = SetDesktopKey(updated, "X-GNOME-Autostart-enabled", enable ? "true" : "false");
  }
  // A system entry is switched for this user by an entry of the same name
  // in the user's folder, as the autostart rules have it.
  if (!user) {
    user_folder = OpenBelow(UserBase(), UserAutostart(), /*make=*/true, &error);
    if (!user_folder) throw std::runtime_error(UserAutostart() + ": " + error);
  }
  if (!user_folder->WriteFile(name, updated, listed, /*owner_only=*/false, &error)) {
    throw std::runtime_error(error);
  }
  // The rewritten entry is the one listed now.
  if (std::optional<FolderHandle::Facts> now = user_folder->Inspect(name)) {
    NoteListed(JoinPath(UserAutostart(), name), now->identity);
  }
}

void StartupManager::ManageUnit(bool user, const std::string& unit, const std::string& action) {
  bool timers = unit.ends_with(".timer");
  if (!IsUnitName(unit, timers)) throw std::runtime_error("not a unit: " + unit);
  std::vector<std::string> folders = UnitFolders(user);
  std::optional<UnitFile> file;
  for (const std::string& folder : folders) {
    if (platform::IsRegularFile(JoinPath(folder, unit))) {
      file = ReadUnit(JoinPath(folder, unit));
      break;
    }
  }
  if (!file) throw std::runtime_error("no unit file for " + unit);
  if (IsSystemUnit(unit, file->exec)) throw std::runtime_error("needed by the system: " + unit);
  const std::string& config = folders.front();
  bool local = ParentPath(file->path) == config;

  if (deps_.use_systemctl) {
    std::vector<std::string> argv = {"systemctl"};
    if (user) argv.push_back("--user");
    argv.push_back(action == "enable" ? "enable" : "disable");
    argv.push_back(unit);
    RunChecked(argv);
  }
  // The user's unit folder is the user's to change: it is opened from the
  // home without following a link, and the links go relative to it.
  std::string error;
  std::unique_ptr<FolderHandle> config_folder;
  if (!deps_.use_systemctl || (action == "delete" && local)) {
    config_folder = OpenBelow(user ? UserBase() : deps_.system_root, config,
                              /*make=*/action == "enable", &error);
    if (!config_folder && action == "enable") throw std::runtime_error(config + ": " + error);
  }
  if (!deps_.use_systemctl && config_folder) {
    RemoveUnitLinks(*config_folder, config, unit);
    if (action == "enable") {
      auto link_for = [&](const std::vector<std::string>& targets, const char* suffix) {
        for (const std::string& target : targets) {
          if (target.find('/') != std::string::npos) continue;
          FolderHandle::Outcome outcome;
          std::unique_ptr<FolderHandle> dir =
              config_folder->OpenOrMakeChild(target + suffix, &outcome, nullptr);
          if (dir) dir->MakeLink(file->path, unit);
        }
      };
      link_for(file->wanted_by, ".wants");
      link_for(file->required_by, ".requires");
    }
  }
  // A vendor's unit file stays: deleting stops it from starting.
  if (action == "delete" && local && config_folder) {
    std::optional<FolderHandle::Facts> facts = config_folder->Inspect(unit);
    if (facts && facts->is_file) config_folder->RemoveFile(unit, facts->identity, nullptr);
  }
  if (deps_.use_systemctl && action == "delete") {
    std::vector<std::string> argv = {"systemctl"};
    if (user) argv.push_back("--user");
    argv.push_back("daemon-reload");
    RunChecked(argv);
  }
}

void StartupManager::Manage(const std::string& id, const std::string& action) {
  size_t bar = id.find('|');
  if (bar == std::string::npos) throw std::runtime_error("malformed id: " + id);
  std::string kind = id.substr(0, bar);
  std::string rest = id.substr(bar + 1);
  bool windows = deps_.flavor == platform::StartupFlavor::kWindows;
  if (windows && kind == "reg") return ManageRegistry(id, action);
  if (windows && (kind == "srv" || kind == "tsk")) {
    if (kind == "srv") {
      // Only services the listing shows: the system's own are refused.
      bool listed = false;
      for (const StartupItem& item : ServiceItems()) listed = listed || item.id == id;
      if (!listed) throw std::runtime_error("not a listed service: " + rest);
      if (action == "delete") {
        RunChecked({"sc", "delete", rest});
      } else {
        RunChecked({"sc", "config", rest, "start=", action == "enable" ? "auto" : "disabled"});
      }
    } else {
      if (IsSystemTask(rest)) {
        throw std::runtime_error("needed by the system: " + rest);
      }
      if (action == "delete") {
        RunChecked({"schtasks", "/delete", "/tn", rest, "/f"});
      } else {
        RunChecked(
            {"schtasks", "/change", "/tn", rest, action == "enable" ? "/enable" : "/disable"});
      }
    }
    return;
  }
  if (!windows && kind == "xdg") return ManageAutostart(rest, action);
  if (!windows && kind == "cron") return ManageCron(rest, action);
  if (!windows && (kind == "srv" || kind == "tsk")) {
    size_t scope = rest.find('|');
    std::string where = rest.substr(0, scope);
    if (scope == std::string::npos || (where != "user" && where != "system")) {
      throw std::runtime_error("malformed id: " + id);
    }
    return ManageUnit(where == "user", rest.substr(scope + 1), action);
  }
  throw std::runtime_error("unknown start-up entry: " + id);
}

void StartupManager::RunChecked(const std::vector<std::string>& argv) {
  platform::CommandResult result = deps_.run(argv);
  if (!result.started) throw std::runtime_error("cannot run " + argv[0] + ": " + result.error);
  if (result.exit_code != 0) {
    std::string said = Trim(result.output);
    throw std::runtime_error(argv[0] + " failed (exit code " + std::to_string(result.exit_code) +
                             ")" + (said.empty() ? "" : ": " + said));
  }
}

bool StartupManager::manage_startup(const std::vector<std::string>& ids,
                                    const std::string& action) {
  std::atomic<size_t> next{0};
  std::atomic<bool> all_done{true};
  auto work = [&] {
    for (size_t i; (i = next++) < ids.size();) {
      try {
        Manage(ids[i], action);
      } catch (...) {
        all_done = false;
        deps_.log.WarnCaught("manage_startup");
      }
    }
  };
  std::vector<std::thread> workers;
  for (size_t i = 0; i < std::min(kManageWorkers, ids.size()); ++i) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
  return all_done;
}

}  // namespace zuvo::tools
