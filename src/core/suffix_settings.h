// The extension filter that scans and file protection share: whether it is
// on ("suffix_switch") and the extensions it lets through ("suffix").
#ifndef ZUVO_CORE_SUFFIX_SETTINGS_H_
#define ZUVO_CORE_SUFFIX_SETTINGS_H_

#include <string>
#include <vector>

#include "core/config_store.h"

namespace zuvo {

struct SuffixSettings {
  bool on = true;
  std::vector<std::string> suffixes;  // the texts of the list, as stored
};

// Read in one go; a missing or mistyped key reads as its default.
SuffixSettings ReadSuffixSettings(const ConfigStore& config);

}  // namespace zuvo

#endif  // ZUVO_CORE_SUFFIX_SETTINGS_H_
