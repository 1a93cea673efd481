// Desktop autostart entries: the user's (~/.config/autostart) and the
// system's (/etc/xdg/autostart), a user's entry standing in for a system
// entry of the same name. An entry is switched by its Hidden key (and
// X-GNOME-Autostart-enabled where it has one); a system entry by a copy in
// the user's folder, as the autostart rules have it.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "platform/autostart_source.h"
#include "platform/file_identity.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"

namespace zuvo::platform::autostart {
namespace {

using Rules = NativePathRules;

constexpr std::string_view kPrefix = "xdg|";
constexpr char kGroup[] = "[Desktop Entry]";
// Entries are small; anything bigger is not read.
constexpr size_t kMaxEntryBytes = 1u << 20;

// The [Desktop Entry] group's keys.
std::map<std::string, std::string> DesktopKeys(const std::string& content) {
  std::map<std::string, std::string> keys;
  std::istringstream in(content);
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.starts_with("[")) {
      in_group = line == kGroup;
      continue;
    }
    size_t eq = line.find('=');
    if (!in_group || line.starts_with("#") || eq == std::string::npos) continue;
    keys.emplace(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
  return keys;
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
      in_group = t == kGroup;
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
  if (!seen_group) out = std::string(kGroup) + "\n" + out;
  if (!done) out += key + "=" + value + "\n";
  return out;
}

// The entry switched on or off.
std::string Switched(const std::string& content, bool enable) {
  std::string updated = SetDesktopKey(content, "Hidden", enable ? "false" : "true");
  if (DesktopKeys(updated).count("X-GNOME-Autostart-enabled")) {
    updated = SetDesktopKey(updated, "X-GNOME-Autostart-enabled", enable ? "true" : "false");
  }
  return updated;
}

AutostartItem ItemOf(const std::string& file, const std::string& content, bool user) {
  std::map<std::string, std::string> keys = DesktopKeys(content);
  AutostartItem item;
  item.kind = AutostartKind::kDesktopEntry;
  item.scope = user ? AutostartScope::kUser : AutostartScope::kSystem;
  item.id = std::string(kPrefix) + file;
  item.name = keys.count("Name") ? keys["Name"] : Rules::FileName(file);
  item.command_line = keys["Exec"];
  item.enabled = AsciiLower(keys["Hidden"]) != "true" &&
                 AsciiLower(keys["X-GNOME-Autostart-enabled"]) != "false";
  return item;
}

class DesktopEntrySource : public Autostart::Source {
 public:
  explicit DesktopEntrySource(Folders folders) : folders_(std::move(folders)) {}

  AutostartListing List() override {
    AutostartListing listing;
    std::set<std::string> user_names;
    for (bool user : {true, false}) {
      std::string folder = user ? folders_.UserAutostart() : folders_.SystemAutostart();
      std::unique_ptr<DirReader> reader = DirReader::Open(folder);
      DirEntry entry;
      while (reader && reader->Next(&entry)) {
        if (entry.is_dir || entry.is_link || !entry.name.ends_with(".desktop")) continue;
        // A user's entry of the same name stands in for the system's.
        if (user) {
          user_names.insert(entry.name);
        } else if (user_names.count(entry.name)) {
          continue;
        }
        std::string file = Rules::Join(folder, entry.name);
        std::string error;
        std::optional<std::string> content = ReadFileText(file, &error);
        if (!content) {
          listing.problems.push_back("cannot read " + file + ": " + error);
          continue;
        }
        if (std::optional<FileIdentity> id = IdentifyFile(file)) NoteListed(file, *id);
        listing.items.push_back(ItemOf(file, *content, user));
      }
    }
    return listing;
  }

  bool Claims(std::string_view id) const override { return id.starts_with(kPrefix); }

  AutostartStatus Change(const std::string& id, AutostartChange change) override {
    std::string file = id.substr(kPrefix.size());
    std::string folder = Rules::Parent(file);
    std::string name = Rules::FileName(file);
    bool user = folder == folders_.UserAutostart();
    if ((!user && folder != folders_.SystemAutostart()) || !name.ends_with(".desktop") ||
        name.find("..") != std::string::npos || IsReparsePoint(file)) {
      return AutostartStatus::Failed("not an autostart entry: " + file);
    }
    if (user) return ChangeUserEntry(file, name, change);
    return ChangeSystemEntry(file, name, change);
  }

 private:
  // The user's own folder: never through a link, and only the entry listed.
  AutostartStatus ChangeUserEntry(const std::string& file, const std::string& name,
                                  AutostartChange change) {
    std::string error;
    std::unique_ptr<FolderHandle> folder =
        OpenBelow(folders_.base, folders_.UserAutostart(), /*make=*/false, &error);
    if (!folder) return AutostartStatus::Failed(folders_.UserAutostart() + ": " + error);
    std::optional<FileIdentity> listed = ListedIdentity(file);
    if (!listed) return AutostartStatus::Failed("not a listed autostart entry: " + file);
    if (change == AutostartChange::kRemove) {
      if (!folder->RemoveFile(name, listed, &error)) return AutostartStatus::Failed(error);
      return AutostartStatus::Done();
    }
    std::optional<std::string> content = folder->ReadFile(name, kMaxEntryBytes, &error);
    if (!content) return AutostartStatus::Failed("cannot read " + file + ": " + error);
    return WriteUserEntry(*folder, name, Switched(*content, change == AutostartChange::kEnable),
                          listed);
  }

  // A system entry is deleted where it is (which takes root), and switched
  // for this user by an entry of the same name in the user's folder.
  AutostartStatus ChangeSystemEntry(const std::string& file, const std::string& name,
                                    AutostartChange change) {
    std::string error;
    if (change == AutostartChange::kRemove) {
      std::unique_ptr<FolderHandle> folder =
          OpenBelow(folders_.root, folders_.SystemAutostart(), /*make=*/false, &error);
      if (!folder || !folder->RemoveFile(name, std::nullopt, &error)) {
        return AutostartStatus::Failed(file + ": " + error);
      }
      return AutostartStatus::Done();
    }
    std::optional<std::string> content = ReadFileText(file, &error);
    if (!content) return AutostartStatus::Failed("cannot read " + file + ": " + error);
    std::unique_ptr<FolderHandle> user_folder =
        OpenBelow(folders_.base, folders_.UserAutostart(), /*make=*/true, &error);
    if (!user_folder) return AutostartStatus::Failed(folders_.UserAutostart() + ": " + error);
    // The user's entry of that name, if one came since the listing, is
    // replaced only as it is now: it was never judged.
    return WriteUserEntry(*user_folder, name,
                          Switched(*content, change == AutostartChange::kEnable), std::nullopt);
  }

  AutostartStatus WriteUserEntry(const FolderHandle& folder, const std::string& name,
                                 const std::string& content,
                                 const std::optional<FileIdentity>& expected) {
    std::string error;
    if (!folder.WriteFile(name, content, expected, /*owner_only=*/false, &error)) {
      return AutostartStatus::Failed(Rules::Join(folders_.UserAutostart(), name) + ": " + error);
    }
    // The rewritten entry is the one listed now.
    if (std::optional<FolderHandle::Facts> now = folder.Inspect(name)) {
      NoteListed(Rules::Join(folders_.UserAutostart(), name), now->identity);
    }
    return AutostartStatus::Done();
  }

  void NoteListed(const std::string& file, const FileIdentity& id) {
    std::lock_guard lock(listed_mutex_);
    listed_[ComparablePath(file)] = id;
  }

  std::optional<FileIdentity> ListedIdentity(const std::string& file) const {
    std::lock_guard lock(listed_mutex_);
    auto it = listed_.find(ComparablePath(file));
    if (it == listed_.end()) return std::nullopt;
    return it->second;
  }

  const Folders folders_;
  // The user's autostart entries as last listed (or last written), by
  // comparison form: only the file listed is changed or deleted.
  mutable std::mutex listed_mutex_;
  std::map<std::string, FileIdentity> listed_;
};

}  // namespace

std::unique_ptr<Autostart::Source> MakeDesktopEntrySource(Folders folders) {
  return std::make_unique<DesktopEntrySource>(std::move(folders));
}

}  // namespace zuvo::platform::autostart
