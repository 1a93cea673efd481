// Windows services that start at boot, or can: read from the services key
// of the registry, changed through "sc".

#include <optional>
#include <string_view>

#include "platform/autostart_source.h"
#include "platform/path_rules.h"

namespace zuvo::platform::autostart {
namespace {

constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
constexpr std::string_view kPrefix = "srv|";

// SERVICE_WIN32_OWN_PROCESS, SERVICE_WIN32_SHARE_PROCESS and
// SERVICE_INTERACTIVE_PROCESS alone: drivers and desktop-interacting own
// processes are not start-up entries.
bool IsListedType(uint64_t type) {
  return type == 16 || type == 32 || type == 256;
}

// Automatic (2), on demand (3) or disabled (4); boot and system starts are
// the kernel's.
bool IsListedStart(uint64_t start) {
  return start >= 2 && start <= 4;
}

// The system's own services run in svchost or from its folder.
bool IsSystemImage(const std::string& image) {
  std::string lower = AsciiLower(image);
  return lower.find("svchost") != std::string::npos || lower.find("windows") != std::string::npos;
}

class ServiceSource : public Autostart::Source {
 public:
  ServiceSource(Registry& registry, CommandRunner run)
      : registry_(registry), run_(std::move(run)) {}

  AutostartListing List() override {
    AutostartListing listing;
    for (const std::string& name : registry_.SubKeys(RegRoot::kLocalMachine, kServicesKey)) {
      if (std::optional<AutostartItem> item = Item(name)) listing.items.push_back(*item);
    }
    return listing;
  }

  bool Claims(std::string_view id) const override { return id.starts_with(kPrefix); }

  AutostartStatus Change(const std::string& id, AutostartChange change) override {
    std::string name = id.substr(kPrefix.size());
    // Only services the listing shows: the system's own are refused.
    std::optional<AutostartItem> item = Item(name);
    if (!item || item->system_owned)
      return AutostartStatus::Failed("not a listed service: " + name);
    if (change == AutostartChange::kRemove) return RunToSuccess(run_, {"sc", "delete", name});
    const char* start = change == AutostartChange::kEnable ? "auto" : "disabled";
    return RunToSuccess(run_, {"sc", "config", name, "start=", start});
  }

 private:
  std::optional<uint64_t> Number(const std::string& key, const std::string& name) {
    std::optional<RegValue> value = registry_.Read(RegRoot::kLocalMachine, key, name);
    if (!value) return std::nullopt;
    if (const auto* number = std::get_if<uint64_t>(&value->data)) return *number;
    return std::nullopt;
  }

  // The service `name` as a start-up entry; nothing when it is not one.
  std::optional<AutostartItem> Item(const std::string& name) {
    if (name.empty() || name.find('\\') != std::string::npos) return std::nullopt;
    std::string key = std::string(kServicesKey) + "\\" + name;
    std::optional<uint64_t> type = Number(key, "Type");
    std::optional<uint64_t> start = Number(key, "Start");
    if (!type || !IsListedType(*type) || !start || !IsListedStart(*start)) return std::nullopt;
    std::optional<RegValue> image = registry_.Read(RegRoot::kLocalMachine, key, "ImagePath");
    const std::string* text = image ? std::get_if<std::string>(&image->data) : nullptr;
    if (!text || text->empty()) return std::nullopt;
    AutostartItem item;
    item.kind = AutostartKind::kService;
    item.scope = AutostartScope::kSystem;
    item.id = std::string(kPrefix) + name;
    item.name = name;
    item.command_line = *text;
    item.enabled = *start == 2;  // on demand counts as off: it does not start by itself
    item.system_owned = IsSystemImage(*text);
    return item;
  }

  Registry& registry_;
  const CommandRunner run_;
};

}  // namespace

std::unique_ptr<Autostart::Source> MakeServiceSource(Registry& registry, CommandRunner run) {
  return std::make_unique<ServiceSource>(registry, std::move(run));
}

}  // namespace zuvo::platform::autostart
