/*
 * Reads the switch first and fetches the extensions only when it is on, skipping list entries that
 * are not text.
 */
#include "core/suffix_settings.h"

namespace zuvo {

SuffixSettings ReadSuffixSettings(const ConfigStore& config) {
  SuffixSettings settings;
  settings.on = config.Bool("suffix_switch");
  if (!settings.on) return settings;
  for (const Json& item : config.List("suffix")) {
    if (item.is_string()) settings.suffixes.push_back(item.get<std::string>());
  }
  return settings;
}

}  // namespace zuvo
