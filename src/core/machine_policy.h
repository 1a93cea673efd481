// The settings an organisation sets for the whole machine, and which of
// them it locks. A policy is read whole or not at all: a malformed one is
// ignored with the reason, never half-applied.
#ifndef ZUVO_CORE_MACHINE_POLICY_H_
#define ZUVO_CORE_MACHINE_POLICY_H_

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"

namespace zuvo {

struct MachinePolicy {
  Json settings = Json::object();  // keys of the defaults table, checked values
  std::set<std::string> locked;    // keys the page may not change
  bool operator==(const MachinePolicy&) const = default;
};

// {"settings": {key: value}, "locked": [key, ...]}; every key must be a
// setting of the defaults table and every value one `update_config` would
// take. Nothing, with the reason, otherwise.
std::optional<MachinePolicy> ParseMachinePolicy(std::string_view text, std::string* error);

}  // namespace zuvo

#endif  // ZUVO_CORE_MACHINE_POLICY_H_
