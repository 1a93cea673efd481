#include "core/config_store.h"

#include "core/catalogue.h"

#include "core/config_schema.h"
#include "core/detail_text.h"
#include "core/scan_schedule.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"

namespace zuvo {

const char kVersion[] = ZUVO_VERSION;
namespace {

// A documentation address until a real analysis service exists.
constexpr char kDefaultApiHost[] = "https://cloud.zuvo.example";
// The release service's latest-release query for the program.
constexpr char kDefaultUpdateUrl[] = "https://updates.zuvo-security.example/releases/latest";
constexpr char kDefaultApiKey[] =
    "Qm7tLp2Wc9Rk4Vx8Hn3Jd6Gs1Fb5Zy0Ta-Ue_Ko2Mi8Nw4Pl7Xq3Sv9Cr6Dh1Ej5";

// Shows the last four bytes of a text longer than eight: "abcdefghij" becomes "****ghij". A
// shorter one gives stars alone, since four bytes would be half of it or more. An empty text stays
// empty, so the log still tells a cleared key from a set one.
std::string Mask(const Json& value) {
  if (!value.is_string()) return DetailText(value);
  const auto& s = value.get_ref<const std::string&>();
  if (s.empty()) return "";
  return s.size() > 8 ? "****" + s.substr(s.size() - 4) : "****";
}

// The JSON library keeps signed and unsigned integers as two types. A default written as 268435456
// in C++ is signed, but the same number parsed from the file is unsigned; comparing the types
// directly would throw away a good value.
bool SameType(const Json& value, Json::value_t type) {
  if (type == Json::value_t::number_integer || type == Json::value_t::number_unsigned) {
    return value.is_number_integer();
  }
  return value.type() == type;
}

}  // namespace

Json ConfigDefaults() {
  return Json{
      {"version", kVersion},
      {"api_host", kDefaultApiHost},
      {"api_key", kDefaultApiKey},
      {"update_url", kDefaultUpdateUrl},
      {"suffix",
       {".exe", ".dll", ".sys", ".ocx", ".scr", ".efi", ".acm", ".ax", ".cpl", ".drv", ".com",
        ".mui", ".pyd", ".wfx", ".api", ".awx", ".rll", ".winmd"}},
      {"block", {2001, 3001, 5001, 6001}},
      {"size", 268435456},
      // Files a scan judges at once; 0 is one per core. Lower it to keep a
      // scan from taking the whole machine.
      {"scan_workers", 0},
      {"language", "english_switch"},
      {"theme", "system_switch"},
      {"first_launch", true},
      {"process_switch", false},
      {"suspend_switch", true},
      {"document_switch", false},
      {"system_switch", false},
      {"driver_switch", false},
      {"network_switch", false},
      {"extension_switch", false},
      {"sensitive_switch", false},
      {"cloud_switch", false},
      {"suffix_switch", true},
      {"autostart_switch", true},
      {"context_switch", true},
      // Every event also goes to the system's log (journald, syslog or the
      // Windows Event Log) for the organisation's collectors.
      {"system_log_switch", true},
      {"custom_rule", Json::array()},
      {"scan_schedule", DefaultScanSchedule()},
      {"white_list", Json::array()},
      {"quarantine", Json::array()},
      {"block_list", Json::array()},
  };
}

std::string ChangeDetail(const std::string& key, const Json& old_value, const Json& new_value) {
  if (key == "api_key") return "[" + key + "] " + Mask(old_value) + " -> " + Mask(new_value);
  return "[" + key + "] " + DetailText(old_value) + " -> " + DetailText(new_value);
}

ConfigStore::ConfigStore(EventLog& log, std::string file)
    : log_(log), file_(std::move(file)), defaults_(ConfigDefaults()) {}

// Takes the lock that Update holds while an effect runs, so an effect must call neither this nor
// Update: the mutex is not recursive. A second effect for the same key replaces the first.
void ConfigStore::SetSideEffect(const std::string& key, SideEffect effect) {
  std::lock_guard lock(update_mutex_);
  side_effects_[key] = std::move(effect);
}
void ConfigStore::SetEngineSwitchHook(std::function<void()> hook) {
  engine_switch_hook_ = std::move(hook);
}
void ConfigStore::SetRevertHook(std::function<void(const std::string&)> hook) {
  revert_hook_ = std::move(hook);
}
void ConfigStore::SetLanguageHook(std::function<void()> hook) {
  language_hook_ = std::move(hook);
}

std::string ConfigStore::LastGoodFile() const {
  return file_ + ".last-good";
}

// Values are replaced whole at the top level: a list in the file takes the place of the default
// list and is not merged with it. The version goes in last, so the one in an older file never
// wins.
void ConfigStore::Overlay(const Json& file_config) {
  config_ = defaults_;
  for (auto it = file_config.begin(); it != file_config.end(); ++it) config_[it.key()] = it.value();
  config_["version"] = kVersion;
  ++generation_;
}

// Valid JSON such as [1, 2] counts as unreadable too, since Overlay needs the keys that only an
// object has.
std::optional<Json> ConfigStore::ReadConfigFile(const std::string& path, std::string* error) {
  auto parsed = ReadJsonFile(path, error, kMaxConfigBytes);
  if (parsed && !parsed->is_object()) {
    *error = platform::NativePathRules::FileName(path) + " is not a JSON object";
    return std::nullopt;
  }
  return parsed;
}

void ConfigStore::Load() {
  std::lock_guard lock(mutex_);
  // Nothing else writes these files yet: what an interrupted save left is stale.
  platform::RemoveStaleTemporaries(file_);
  platform::RemoveStaleTemporaries(LastGoodFile());
  // A missing file means a first start: the defaults are written at once and the last-good copy is
  // not consulted.
  if (!platform::PathExists(file_)) {
    config_ = defaults_;
    ++generation_;
    log_.Write("INFO", "Config Update", {.detail = "Create default config"});
    SaveLocked();
    return;
  }
  std::string error;
  if (auto parsed = ReadConfigFile(file_, &error)) {
    Overlay(*parsed);
    // A file written before it held the API key privately.
    platform::RestrictToOwner(file_);
    return;
  }
  // Unreadable: keep it for the user, then carry on from the copy of the
  // last good save (the quarantine list in it keeps its files locked), or
  // from the defaults when there is none.
  std::string keep_error;
  // The move comes before any save, which would otherwise overwrite the user's broken file.
  auto kept = KeepAside(file_, &keep_error);
  log_.Warn("load_config",
            error + (kept ? "; kept as " + *kept : "; it could not be kept aside: " + keep_error));
  std::string last_error;
  if (auto last = ReadConfigFile(LastGoodFile(), &last_error)) {
    Overlay(*last);
    log_.Warn("load_config", "Restored the last good configuration from " + LastGoodFile());
  } else {
    config_ = defaults_;
    ++generation_;
  }
  // With the file moved aside, the map takes its place; a file that could
  // not be moved stays as it is until the next save.
  if (kept) SaveLocked();
}

bool ConfigStore::Save() {
  std::lock_guard lock(mutex_);
  return SaveLocked();
}

void ConfigStore::PutAndSave(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  if (!config_.is_object()) config_ = defaults_;
  auto it = config_.find(key);
  std::optional<Json> old;
  if (it != config_.end()) old = *it;
  config_[key] = std::move(value);
  ++generation_;
  std::string error;
  if (SaveLocked(&error)) return;
  if (old) {
    config_[key] = std::move(*old);
  } else {
    config_.erase(key);
  }
  ++generation_;
  throw ConfigSaveError("the change of " + key + " was not saved: " + error);
}

bool ConfigStore::SaveLocked(std::string* error_out) {
  std::string error;
  std::string text = DumpFile(config_);
  bool ok = false;
  // Never write what the next start would refuse to load.
  if (text.size() > kMaxConfigBytes) {
    error = "the configuration has " + std::to_string(text.size()) + " bytes, over the limit of " +
            std::to_string(kMaxConfigBytes);
  } else if (JsonNestingDepth(text) > kMaxJsonDepth) {
    error = "the configuration nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  } else {
    std::string folder = platform::NativePathRules::Parent(file_);
    // The file holds the API key: its owner alone reads it, and so the copy.
    ok = (folder.empty() || platform::CreateDirectories(folder, &error)) &&
         platform::WriteFileAtomic(file_, text, &error, platform::FileAccess::kOwnerOnly) &&
         platform::WriteFileAtomic(LastGoodFile(), text, &error, platform::FileAccess::kOwnerOnly);
  }
  if (!ok) log_.Warn("save_config", error);
  if (!ok && error_out) *error_out = error;
  return ok;
}

uint64_t ConfigStore::Generation() const {
  return generation_.load(std::memory_order_acquire);
}

Json ConfigStore::Get() const {
  std::lock_guard lock(mutex_);
  return config_.is_null() ? Json::object() : config_;
}

// The number is set even when the key is missing or nothing is loaded, so a caller can remember an
// absence as well. One lock covers both reads; otherwise a change in between could pair an old
// value with a new number.
Json ConfigStore::Value(const std::string& key, uint64_t* generation) const {
  std::lock_guard lock(mutex_);
  *generation = generation_;
  if (!config_.is_object()) return nullptr;
  auto it = config_.find(key);
  return it == config_.end() ? Json(nullptr) : *it;
}

Json ConfigStore::Value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (!config_.is_object()) return nullptr;
  auto it = config_.find(key);
  return it == config_.end() ? Json(nullptr) : *it;
}

// Before Load the defaults are filled in first, so a later save does not write a map of one key.
void ConfigStore::Put(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  if (!config_.is_object()) config_ = defaults_;
  config_[key] = std::move(value);
  ++generation_;
}

Json ConfigStore::Update(const std::string& key, const Json& value) {
  {
    std::lock_guard lock(mutex_);
    if (locked_.count(key)) {
      throw ConfigValueError(key + " is set by your organisation and cannot be changed here");
    }
  }
  return UpdateUnlocked(key, value);
}

std::vector<std::string> ConfigStore::ApplyManaged(const Json& settings,
                                                   const std::set<std::string>& locked,
                                                   bool with_side_effects) {
  const Json wanted = settings.is_object() ? settings : Json::object();
  std::set<std::string> before_locked;
  {
    std::lock_guard lock(mutex_);
    managed_ = wanted;
    before_locked = std::move(locked_);
    locked_.clear();
  }
  std::vector<std::string> refused;
  if (!with_side_effects) {
    std::lock_guard update(update_mutex_);
    std::lock_guard lock(mutex_);
    if (!config_.is_object()) config_ = defaults_;
    Json before = config_;
    for (const auto& [key, value] : wanted.items()) config_[key] = value;
    ++generation_;
    std::string error;
    if (config_ != before && !SaveLocked(&error)) {
      config_ = before;
      ++generation_;
      refused.push_back("not saved: " + error);
    } else if (config_ != before) {
      log_.Write("INFO", "Config Update", {.detail = "Settings of the organisation's policy"});
    }
    locked_ = locked;
    return refused;
  }
  for (const auto& [key, value] : wanted.items()) {
    try {
      if (UpdateUnlocked(key, value) != value) refused.push_back(key + ": its feature did not follow");
    } catch (const std::exception& e) {
      refused.push_back(key + ": " + e.what());
    }
  }
  bool locks_changed = false;
  {
    std::lock_guard lock(mutex_);
    locks_changed = locked != before_locked;
    locked_ = locked;
  }
  // A lock that comes or goes changes what the page may offer, though no
  // value changed: the entry tells it to look again.
  if (locks_changed) {
    log_.Write("INFO", "Config Update", {.detail = "Settings of the organisation's policy"});
  }
  return refused;
}

std::vector<std::string> ConfigStore::ManagedKeys() const {
  std::lock_guard lock(mutex_);
  return {locked_.begin(), locked_.end()};
}

Json ConfigStore::UpdateUnlocked(const std::string& key, const Json& value) {
  CheckConfigValue(key, value);  // throws before anything changes
  std::lock_guard update(update_mutex_);
  Json old_value;
  bool had_key = false;
  {
    std::lock_guard lock(mutex_);
    if (!config_.is_object()) config_ = defaults_;
    auto it = config_.find(key);
    had_key = it != config_.end();
    old_value = had_key ? *it : Json(nullptr);
    if (had_key && old_value == value) return value;
    config_[key] = value;
    ++generation_;
  }
  if ((key == "extension_switch" || key == "sensitive_switch") && engine_switch_hook_) {
    engine_switch_hook_();
  }
  SideEffectResult result = RunSideEffect(key, value);
  if (!result.ok) {
    {
      std::lock_guard lock(mutex_);
      if (had_key) {
        config_[key] = old_value;
        ++generation_;
      } else {
        config_.erase(key);
        ++generation_;
      }
    }
    if (revert_hook_) revert_hook_(key);
    return old_value;
  }
  std::string error;
  bool saved;
  {
    std::lock_guard lock(mutex_);
    saved = SaveLocked(&error);
    if (saved) {
      log_.Write("INFO", "Config Update", {.detail = ChangeDetail(key, old_value, value)});
    } else if (had_key) {
      config_[key] = old_value;
      ++generation_;
    } else {
      config_.erase(key);
      ++generation_;
    }
  }
  if (!saved) {
    // The switch goes back to what the file holds, and so does its feature.
    if (side_effects_.count(key)) RunSideEffect(key, old_value);
    if ((key == "extension_switch" || key == "sensitive_switch") && engine_switch_hook_) {
      engine_switch_hook_();
    }
    if (revert_hook_) revert_hook_(key);
    throw ConfigSaveError("the change of " + key + " was not saved: " + error);
  }
  if (key == "language" && language_hook_) {
    try {
      language_hook_();
    } catch (...) {
      log_.WarnCaught("language_hook");
    }
  }
  return value;
}

SideEffectResult ConfigStore::RunSideEffect(const std::string& key, const Json& value) {
  SideEffectResult result;
  auto effect = side_effects_.find(key);
  if (effect == side_effects_.end()) return result;
  try {
    result = effect->second(IsTruthy(value));
  } catch (const std::exception& e) {
    result = SideEffectResult::Failed(e.what());
  } catch (...) {
    result = SideEffectResult::Failed("unknown error");
  }
  if (!result.ok && !result.error.empty()) log_.Warn("Feature Start", result.error);
  return result;
}

bool ConfigStore::Reset() {
  std::lock_guard update(update_mutex_);
  Json before;
  {
    std::lock_guard lock(mutex_);
    before = config_.is_object() ? config_ : defaults_;
  }
  // Settings only: the lists the user built, and whether this is the first
  // start, stay as they are.
  Json after = defaults_;
  for (const std::string& key : ListKeys()) {
    if (before.contains(key)) after[key] = before[key];
  }
  if (before.contains("first_launch")) after["first_launch"] = before["first_launch"];
  // The organisation's settings are this machine's defaults.
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : managed_.items()) after[key] = value;
  }
  // Each switch that changes does what turning it by hand does: a filter
  // whose switch goes off stops. One whose feature cannot follow keeps its
  // value, as a failed update would.
  std::vector<std::string> switched;
  for (const auto& [key, effect] : side_effects_) {
    Json old_value = before.contains(key) ? before[key] : Json(nullptr);
    if (!after.contains(key) || IsTruthy(old_value) == IsTruthy(after[key])) continue;
    if (RunSideEffect(key, after[key]).ok) {
      switched.push_back(key);
    } else {
      after[key] = old_value;
      if (revert_hook_) revert_hook_(key);
    }
  }
  std::string error;
  bool saved;
  {
    std::lock_guard lock(mutex_);
    config_ = after;
    ++generation_;
    saved = SaveLocked(&error);
    if (saved) {
      log_.Write("INFO", "Config Update", {.detail = "Reset to default"});
    } else {
      config_ = before;
      ++generation_;
    }
  }
  if (engine_switch_hook_) engine_switch_hook_();
  if (!saved) {
    for (const std::string& key : switched) {
      RunSideEffect(key, before.contains(key) ? before[key] : Json(nullptr));
      if (revert_hook_) revert_hook_(key);
    }
    throw ConfigSaveError("the defaults were not saved: " + error);
  }
  if (language_hook_ && before.value("language", Json()) != after.value("language", Json())) {
    try {
      language_hook_();
    } catch (...) {
    }
  }
  return true;
}

// A "size" of "big" in the file reads as 268435456. `defaults_` is const and needs no lock. A key
// unknown to both maps gives null, which the readers turn into false, 0, an empty text or an empty
// list.
Json ConfigStore::TypedValue(const std::string& key, Json::value_t type) const {
  Json value = Value(key);
  if (SameType(value, type)) return value;
  auto it = defaults_.find(key);
  return it == defaults_.end() ? Json(nullptr) : *it;
}

bool ConfigStore::Bool(const std::string& key) const {
  Json v = TypedValue(key, Json::value_t::boolean);
  return v.is_boolean() && v.get<bool>();
}

int64_t ConfigStore::Int(const std::string& key) const {
  Json v = TypedValue(key, Json::value_t::number_integer);
  return v.is_number_integer() ? v.get<int64_t>() : 0;
}

std::string ConfigStore::Text(const std::string& key) const {
  Json v = TypedValue(key, Json::value_t::string);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Only the array itself is checked; its elements come back as the file had them.
Json ConfigStore::List(const std::string& key) const {
  Json v = TypedValue(key, Json::value_t::array);
  return v.is_array() ? v : Json::array();
}

void ConfigStore::SetCatalogue(std::shared_ptr<const Catalogue> catalogue) {
  std::lock_guard lock(mutex_);
  catalogue_ = std::move(catalogue);
}

std::string ConfigStore::LocalText(std::string_view key, const Json& params) const {
  std::shared_ptr<const Catalogue> catalogue;
  std::string language = "english_switch";
  {
    std::lock_guard lock(mutex_);
    catalogue = catalogue_;
    if (config_.is_object()) {
      auto it = config_.find("language");
      if (it != config_.end() && it->is_string()) language = it->get<std::string>();
    }
  }
  return catalogue ? catalogue->Text(language, key, params) : std::string(key);
}

}  // namespace zuvo
