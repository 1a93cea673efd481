// The settings and user lists: built-in defaults overlaid by Config.json,
// changed one key at a time with side effects and rollback.
#ifndef ZUVO_CORE_CONFIG_STORE_H_
#define ZUVO_CORE_CONFIG_STORE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_log.h"
#include "core/json.h"

namespace zuvo {

class Catalogue;

// The program's version, set by the build.
extern const char kVersion[];

// The largest Config.json that is loaded or saved; the lists in it stay far
// below this.
inline constexpr size_t kMaxConfigBytes = 8u << 20;

// The eleven language keys, in the order of the text tables.
inline const std::vector<std::string>& LanguageKeys() {
  static const std::vector<std::string> keys = {
      "traditional_switch", "simplified_switch", "english_switch",  "japanese_switch",
      "korean_switch",      "french_switch",     "spanish_switch",  "hindi_switch",
      "arabic_switch",      "russian_switch",    "slovenian_switch"};
  return keys;
}

// The defaults table, keys in file order.
Json ConfigDefaults();

// What a switch's side effect reports. `error` non-empty means it failed by
// an error worth a "Feature Start" entry; an empty error with ok false is a
// failure the feature has logged itself.
struct SideEffectResult {
  bool ok = true;
  std::string error;
  static SideEffectResult Ok() { return {}; }
  static SideEffectResult Failed(std::string error = {}) { return {false, std::move(error)}; }
};

// A change that could not be saved to Config.json: it was rolled back (the
// map, and a switch's side effect), so the program holds what the file
// holds. The message says why the save failed.
class ConfigSaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user's lists: kept by "Restore defaults", edited only through the list
// operations.
inline const std::vector<std::string>& ListKeys() {
  static const std::vector<std::string> keys = {"white_list", "quarantine", "block_list",
                                                "custom_rule"};
  return keys;
}

class ConfigStore {
 public:
  using SideEffect = std::function<SideEffectResult(bool on)>;

  ConfigStore(EventLog& log, std::string file);
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // Side effects and hooks are wired by the application object.
  void SetSideEffect(const std::string& key, SideEffect effect);
  void SetEngineSwitchHook(std::function<void()> hook);              // clears the verdict cache
  void SetRevertHook(std::function<void(const std::string&)> hook);  // page's revertSwitch
  void SetLanguageHook(std::function<void()> hook);                  // tray menu refresh

  // Builds the map from the defaults and Config.json. An unreadable file
  // (broken, too big, too deep) is kept aside as "Config.json.corrupt-<time>"
  // and the copy of the last good save, "Config.json.last-good", is used in
  // its place when it reads; otherwise the defaults.
  void Load();
  // Writes Config.json and its last-good copy, both readable by their owner
  // only; a map over the load limits is refused with a warning.
  bool Save();
  // Stores `value` under `key` and saves; when the save fails the old value
  // comes back and ConfigSaveError is thrown (list writers log themselves).
  void PutAndSave(const std::string& key, Json value);
  Json Get() const;
  // Changes with every change of the map: readers that derive something
  // from a value (the whitelist's folded paths, say) know when to redo it.
  // Read without the lock, so that a check per scanned file costs nothing.
  uint64_t Generation() const;
  // The value of `key`, or null when missing.
  Json Value(const std::string& key) const;
  // The same, with the generation it was read at, in one step.
  Json Value(const std::string& key, uint64_t* generation) const;
  // Throws ConfigValueError (nothing changed) for a key or value the page
  // may not set: see config_schema.h; ConfigSaveError when the change could
  // not be saved (rolled back, side effect included).
  // A key the organisation locked is refused (ConfigValueError).
  Json Update(const std::string& key, const Json& value);
  // The organisation's settings: each applied as an update is (side effect,
  // save, log), then the locked ones refused to every later Update; they
  // also stand in for the defaults at "Restore defaults". Gives the keys
  // that could not be applied, with why.
  // Before anything has started (`with_side_effects` false) the values are
  // only set and saved: start-up starts what the settings say.
  std::vector<std::string> ApplyManaged(const Json& settings, const std::set<std::string>& locked,
                                        bool with_side_effects = true);
  // The keys the organisation locked.
  std::vector<std::string> ManagedKeys() const;
  // "Restore defaults": every setting back to its default, each switch that
  // changes through its side effect (one that fails keeps its value); the
  // lists (ListKeys) and `first_launch` stay. ConfigSaveError, with
  // everything as before, when the result could not be saved.
  bool Reset();
  // Stores a value without side effects or logging (list writers save and
  // log themselves).
  void Put(const std::string& key, Json value);

  // Readers: a missing key or one of the wrong type reads as its default.
  bool Bool(const std::string& key) const;
  int64_t Int(const std::string& key) const;
  std::string Text(const std::string& key) const;
  Json List(const std::string& key) const;

  // The catalogue message `key` in the configured language, filled from
  // `params`; the key itself until a catalogue is set.
  std::string LocalText(std::string_view key, const Json& params = Json::object()) const;
  void SetCatalogue(std::shared_ptr<const Catalogue> catalogue);

  const std::string& file() const { return file_; }

 private:
  Json TypedValue(const std::string& key, Json::value_t type) const;
  Json UpdateUnlocked(const std::string& key, const Json& value);
  std::string LastGoodFile() const;
  // The defaults overlaid by a file's map (under mutex_).
  void Overlay(const Json& file_config);
  static std::optional<Json> ReadConfigFile(const std::string& path, std::string* error);
  bool SaveLocked(std::string* error = nullptr);  // under mutex_
  // Runs the side effect of `key` (if any) for `value`; its result.
  SideEffectResult RunSideEffect(const std::string& key, const Json& value);

  // `mutex_` guards the map and the file and is held only inside these
  // methods (the log is written under it; the log never calls back).
  // `update_mutex_` lets one update run at a time, side effects included,
  // and is taken before `mutex_`.
  mutable std::mutex mutex_;
  std::shared_ptr<const Catalogue> catalogue_;  // under mutex_
  Json managed_ = Json::object();                // under mutex_: the organisation's settings
  std::set<std::string> locked_;                 // under mutex_
  std::mutex update_mutex_;
  EventLog& log_;
  const std::string file_;
  const Json defaults_;
  Json config_;                          // null until loaded
  std::atomic<uint64_t> generation_{0};  // changed under mutex_
  std::map<std::string, SideEffect> side_effects_;
  std::function<void()> engine_switch_hook_;
  std::function<void(const std::string&)> revert_hook_;
  std::function<void()> language_hook_;
};

// "[key] old -> new", with the API key masked.
std::string ChangeDetail(const std::string& key, const Json& old_value, const Json& new_value);

}  // namespace zuvo

#endif  // ZUVO_CORE_CONFIG_STORE_H_
