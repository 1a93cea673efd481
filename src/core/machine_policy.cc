/*
 * Turns a policy text into checked settings and locks, or into nothing and a reason. The result is
 * built in a local object that is returned only after the last check, so a failure anywhere leaves
 * no partial policy. Settings are read before locks, because a lock is accepted only for a key
 * already stored.
 */
#include "core/machine_policy.h"

#include "core/config_schema.h"

namespace zuvo {

std::optional<MachinePolicy> ParseMachinePolicy(std::string_view text, std::string* error) {
  // A null `error` drops the reason; on success the caller's text is left as it was.
  auto fail = [&](const std::string& why) -> std::optional<MachinePolicy> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::string parse_error;
  std::optional<Json> policy = ParseJson(text, &parse_error);
  if (!policy) return fail("not JSON: " + parse_error);
  if (!policy->is_object()) return fail("not a JSON object");
  // One unknown entry refuses the whole text, so a misspelt "lockd" cannot pass for a policy
  // without locks.
  for (const auto& [key, value] : policy->items()) {
    if (key != "settings" && key != "locked") return fail("unknown entry \"" + key + "\"");
  }
  MachinePolicy out;
  if (policy->contains("settings")) {
    const Json& settings = (*policy)["settings"];
    if (!settings.is_object()) return fail("\"settings\" is not an object");
    for (const auto& [key, value] : settings.items()) {
      try {
        CheckConfigValue(key, value);
      } catch (const ConfigValueError& e) {
        return fail("setting \"" + key + "\": " + e.what());
      }
      out.settings[key] = value;
    }
  }
  if (policy->contains("locked")) {
    const Json& locked = (*policy)["locked"];
    if (!locked.is_array()) return fail("\"locked\" is not a list");
    for (const Json& key : locked) {
      if (!key.is_string()) return fail("\"locked\" holds something that is not a setting's name");
      // A lock without a value of its own would keep whatever the user had.
      if (!out.settings.contains(key.get<std::string>())) {
        return fail("\"" + key.get<std::string>() + "\" is locked but given no value");
      }
      out.locked.insert(key.get<std::string>());
    }
  }
  return out;
}

}  // namespace zuvo
