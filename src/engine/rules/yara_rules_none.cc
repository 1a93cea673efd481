// Builds without libyara: no rule set can be made, so nothing ever matches.
#include "engine/rules/yara_rules.h"

namespace zuvo::engine {

bool YaraRules::Available() {
  return false;
}

std::string YaraRules::Version() {
  return "none";
}

std::unique_ptr<YaraRules> YaraRules::Compile(
    const std::vector<std::pair<std::string, std::string>>&, std::string* error) {
  // Callers may pass a null `error`. The scanner's unit test expects this exact text as both the
  // source's error and the status reason.
  if (error) *error = "this build has no YARA engine";
  return nullptr;
}

std::unique_ptr<YaraRules> YaraRules::Load(const std::string&, std::string* error) {
  if (error) *error = "this build has no YARA engine";
  return nullptr;
}

// Neither factory here ever constructs a set, so `rules_` has nothing to release.
YaraRules::~YaraRules() = default;
bool YaraRules::Save(const std::string&) const {
  return false;
}
YaraRules::Match YaraRules::ScanFile(const std::string&) const {
  // A default Match has `ok` false, so it reads as a failed scan rather than as a file no rule
  // matched.
  return {};
}
std::optional<std::vector<std::string>> YaraRules::AllMatchesInFile(const std::string&) const {
  // An empty vector would instead mean the file was scanned and nothing matched.
  return std::nullopt;
}
YaraRules::Match YaraRules::ScanMemory(std::span<const uint8_t>) const {
  return {};
}
YaraRules::Match YaraRules::ScanProcess(uint32_t) const {
  return {};
}

}  // namespace zuvo::engine
