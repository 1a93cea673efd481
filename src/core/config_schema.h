// What the page may set through update_config: only keys of the defaults
// table, each with a value of its default's JSON type and of a sane size.
// The lists the list operations own are edited there, never here.
#ifndef ZUVO_CORE_CONFIG_SCHEMA_H_
#define ZUVO_CORE_CONFIG_SCHEMA_H_

#include <cstddef>
#include <stdexcept>
#include <string>

#include "core/json.h"

namespace zuvo {

// A setting refused before anything changed; the bridge answers it with
// 400 and its message.
class ConfigValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The limits. Texts are counted in bytes of UTF-8.
struct ConfigLimits {
  static constexpr size_t kTextBytes = 1024;             // any text setting
  static constexpr size_t kApiKeyBytes = 256;            // URL-safe Base64 only
  static constexpr size_t kSuffixItems = 256;            // extensions in `suffix`
  static constexpr size_t kSuffixBytes = 32;             // one extension, dot included
  static constexpr size_t kBlockItems = 64;              // report codes in `block`
  static constexpr int64_t kBlockCodeMax = 0xFFFFFFFF;   // a 32-bit code
  static constexpr int64_t kSizeMax = int64_t{4} << 30;  // `size`: 4 GiB
  static constexpr int64_t kScanWorkersMax = 64;         // `scan_workers`; 0 is per core
  static constexpr size_t kCustomRuleItems = 1000;       // entries in `custom_rule`
  static constexpr size_t kCustomRuleBytes = 64 << 10;   // `custom_rule` as JSON text
  static constexpr int kCustomRuleDepth = 4;             // nesting inside `custom_rule`
  // The lists edited through the list operations (`white_list` and
  // `quarantine` each, and `block_list`). Together they stay well below the
  // largest Config.json that is saved (kMaxConfigBytes), so a list edit
  // within them never makes the save fail.
  static constexpr size_t kListItems = 5000;
  static constexpr size_t kListBytes = 2u << 20;   // a whole list as JSON text
  static constexpr size_t kListPathBytes = 32767;  // one path (Windows' longest)
  static constexpr size_t kPopupRules = 500;
  static constexpr size_t kPopupRuleBytes = 2048;  // one rule as JSON text
};

// Throws ConfigValueError, saying why, unless `value` may be stored under
// `key` by an update.
void CheckConfigValue(const std::string& key, const Json& value);

// True for an https:// address, or an http:// one whose host is a loopback
// address (127.0.0.0/8, ::1, localhost).
bool IsAllowedApiHost(const std::string& url);

}  // namespace zuvo

#endif  // ZUVO_CORE_CONFIG_SCHEMA_H_
