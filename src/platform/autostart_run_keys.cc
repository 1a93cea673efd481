// Run values of the registry: enabled under the Run keys of the machine and
// the user, disabled under their "Run_Disabled" siblings, where a change
// moves them.

#include <optional>
#include <string_view>

#include "platform/autostart_source.h"
#include "platform/path_rules.h"

namespace zuvo::platform::autostart {
namespace {

constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kRunDisabledKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run_Disabled";
constexpr std::string_view kDisabledSuffix = "_Disabled";
constexpr std::string_view kPrefix = "reg|";
// The predefined key handles as numbers, which the ids carry.
constexpr char kHklm[] = "2147483650";
constexpr char kHkcu[] = "2147483649";

struct RunKey {
  RegRoot root;
  const char* id_root;
  const char* key;
  bool enabled;
};
constexpr RunKey kRunKeys[] = {
    {RegRoot::kLocalMachine, kHklm, kRunKey, true},
    {RegRoot::kCurrentUser, kHkcu, kRunKey, true},
    {RegRoot::kLocalMachine, kHklm, kRunDisabledKey, false},
    {RegRoot::kCurrentUser, kHkcu, kRunDisabledKey, false},
};

std::string RegText(const RegValue& value) {
  if (const auto* text = std::get_if<std::string>(&value.data)) return *text;
  if (const auto* number = std::get_if<uint64_t>(&value.data)) return std::to_string(*number);
  if (const auto* list = std::get_if<std::vector<std::string>>(&value.data)) {
    std::string joined;
    for (const std::string& s : *list) joined += (joined.empty() ? "" : " ") + s;
    return joined;
  }
  return {};
}

std::optional<RegRoot> RootFromId(std::string_view number) {
  if (number == kHklm) return RegRoot::kLocalMachine;
  if (number == kHkcu) return RegRoot::kCurrentUser;
  return std::nullopt;
}

bool IsRunKey(std::string_view key) {
  std::string lower = AsciiLower(key);
  return lower == AsciiLower(kRunKey) || lower == AsciiLower(kRunDisabledKey);
}

std::string WithoutDisabledSuffix(std::string key) {
  for (size_t at; (at = key.find(kDisabledSuffix)) != std::string::npos;) {
    key.erase(at, kDisabledSuffix.size());
  }
  return key;
}

// Where a change puts the value of `key`: back to the Run key, or to its
// "_Disabled" sibling.
std::string TargetKey(const std::string& key, AutostartChange change) {
  if (change == AutostartChange::kEnable) return WithoutDisabledSuffix(key);
  if (key.find(kDisabledSuffix) != std::string::npos) return key;
  return key + std::string(kDisabledSuffix);
}

// reg|{root}|{key}|{name}: the name is the rest, "|" included.
struct RunValueId {
  RegRoot root;
  std::string key;
  std::string name;
};
std::optional<RunValueId> ParseId(const std::string& id) {
  size_t a = id.find('|');
  size_t b = id.find('|', a + 1);
  size_t c = b == std::string::npos ? b : id.find('|', b + 1);
  if (c == std::string::npos) return std::nullopt;
  std::optional<RegRoot> root = RootFromId(std::string_view(id).substr(a + 1, b - a - 1));
  std::string key = id.substr(b + 1, c - b - 1);
  if (!root || !IsRunKey(key)) return std::nullopt;
  return RunValueId{*root, key, id.substr(c + 1)};
}

class RunKeySource : public Autostart::Source {
 public:
  explicit RunKeySource(Registry& registry) : registry_(registry) {}

  AutostartListing List() override {
    AutostartListing listing;
    for (const RunKey& key : kRunKeys) {
      // A key that is missing has no names; one that cannot be read neither.
      for (const std::string& name : registry_.ValueNames(key.root, key.key)) {
        std::optional<RegValue> value = registry_.Read(key.root, key.key, name);
        AutostartItem item;
        item.kind = AutostartKind::kRunValue;
        item.scope =
            key.root == RegRoot::kCurrentUser ? AutostartScope::kUser : AutostartScope::kSystem;
        item.id = std::string(kPrefix) + key.id_root + "|" + key.key + "|" + name;
        item.name = name;
        item.command_line = value ? RegText(*value) : "";
        item.enabled = key.enabled;
        listing.items.push_back(std::move(item));
      }
    }
    return listing;
  }

  bool Claims(std::string_view id) const override { return id.starts_with(kPrefix); }

  AutostartStatus Change(const std::string& id, AutostartChange change) override {
    std::optional<RunValueId> value = ParseId(id);
    if (!value) return AutostartStatus::Failed("not a start-up entry: " + id);
    if (change == AutostartChange::kRemove) {
      if (!registry_.Delete(value->root, value->key, value->name)) {
        return AutostartStatus::Failed("cannot delete " + id);
      }
      return AutostartStatus::Done();
    }
    return Move(*value, TargetKey(value->key, change));
  }

 private:
  AutostartStatus Move(const RunValueId& value, const std::string& target) {
    if (target == value.key) return AutostartStatus::Done();
    std::optional<RegValue> read = registry_.Read(value.root, value.key, value.name);
    if (!read) return AutostartStatus::Failed("no value " + value.name + " in " + value.key);
    // An empty value starts nothing and stays where it is.
    std::string data = RegText(*read);
    if (data.empty()) return AutostartStatus::Done();
    // Written to its new key before it leaves the old one: a failure never
    // loses the entry.
    if (!registry_.Write(value.root, target, value.name, {RegType::kSz, data})) {
      return AutostartStatus::Failed("cannot write " + value.name + " to " + target);
    }
    if (!registry_.Delete(value.root, value.key, value.name)) {
      return AutostartStatus::Failed("cannot remove " + value.name + " from " + value.key);
    }
    return AutostartStatus::Done();
  }

  Registry& registry_;
};

}  // namespace

std::unique_ptr<Autostart::Source> MakeRunKeySource(Registry& registry) {
  return std::make_unique<RunKeySource>(registry);
}

}  // namespace zuvo::platform::autostart
