/*
 * Decides whether a value may be stored under a config key, and throws ConfigValueError with a
 * readable reason when it may not. CheckConfigValue first settles the key and the JSON type, using
 * the defaults as the list of known settings, and then applies the limits of that key. The later
 * checks read values through typed accessors and so depend on the type check having passed.
 * Addresses go through IsAllowedApiHost, which takes https for any host but plain http only for a
 * loopback one.
 */
#include "core/config_schema.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/config_store.h"
#include "core/scan_schedule.h"
#include "platform/path_rules.h"

namespace zuvo {
namespace {

[[noreturn]] void Refuse(const std::string& message) {
  throw ConfigValueError(message);
}

const char* TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "a text";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::object:
      return "a map";
    default:
      return "null";
  }
}

bool SameType(const Json& a, const Json& b) {
  // The parser stores 5 as unsigned and -5 as signed, so both count as one type here. A float such
  // as 5.0 is still refused for an integer setting.
  return (a.is_number_integer() && b.is_number_integer()) || a.type() == b.type();
}

void CheckText(const std::string& key, const Json& value, size_t limit) {
  // The value must already be known to be a string, as get_ref throws on another type. The limit
  // counts bytes, not characters.
  if (value.get_ref<const std::string&>().size() > limit) {
    Refuse(key + " is longer than " + std::to_string(limit) + " bytes");
  }
}

// Depth and size of a value, walked no deeper than `limit` levels: a value
// nested deeper is refused before anything recurses into it.
bool WithinDepth(const Json& value, int limit) {
  // Plain values use up no level: with a limit of 1, [1] passes and [[1]] does not.
  if (!value.is_structured()) return true;
  if (limit <= 0) return false;
  return std::all_of(value.begin(), value.end(),
                     [&](const Json& item) { return WithinDepth(item, limit - 1); });
}

bool IsLoopbackHost(std::string host) {
  host = platform::AsciiLower(host);
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, written as four decimal numbers.
  int parts = 0;
  size_t at = 0;
  // The <= lets a trailing dot be seen: in "127.0.0.1." the last round starts at the very end,
  // finds an empty part and refuses it.
  while (at <= host.size()) {
    size_t end = host.find('.', at);
    if (end == std::string::npos) end = host.size();
    std::string part = host.substr(at, end - at);
    // The length and digit tests come first, so stoi sees at most 999 and cannot throw.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(part) > 255) {
      return false;
    }
    if (parts == 0 && part != "127") return false;
    ++parts;
    at = end + 1;
  }
  return parts == 4;
}

}  // namespace

bool IsAllowedApiHost(const std::string& url) {
  std::string lower = platform::AsciiLower(url);
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7F || c == '\\') return false;  // no spaces, controls or "\"
  }
  bool https = lower.starts_with("https://");
  if (!https && !lower.starts_with("http://")) return false;
  std::string rest = url.substr(https ? 8 : 7);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  // Credentials in the address would hide the host from a reader.
  if (authority.empty() || authority.find('@') != std::string::npos) return false;
  std::string host = authority;
  // An IPv6 address has colons of its own, so the port is split off after the bracket:
  // "[::1]:8080" gives "[::1]". Only a colon, or nothing, may follow the bracket.
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return false;
    std::string after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    host = host.substr(0, close + 1);
  } else {
    // "localhost:8080" gives "localhost"; ":8080" leaves an empty host, which is refused below.
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return false;
  return https || IsLoopbackHost(host);
}

void CheckConfigValue(const std::string& key, const Json& value) {
  static const Json defaults = ConfigDefaults();
  static const std::set<std::string> kListOwned = {"white_list", "quarantine", "block_list"};
  auto found = defaults.find(key);
  // Refuse does not return, so found can be dereferenced from here on.
  if (found == defaults.end()) Refuse("no setting named " + key);
  if (key == "version") Refuse("version is the program's own, not a setting");
  if (kListOwned.count(key)) Refuse(key + " is edited through the list operations");
  if (!SameType(*found, value)) {
    Refuse(key + " must be " + TypeName(*found) + ", not " + TypeName(value));
  }

  if (key == "api_host" || key == "update_url") {
    CheckText(key, value, ConfigLimits::kTextBytes);
    if (!IsAllowedApiHost(value.get<std::string>())) {
      Refuse(key + " must be an https:// address (http:// only for this machine)");
    }
  } else if (key == "api_key") {
    CheckText(key, value, ConfigLimits::kApiKeyBytes);
    const auto& text = value.get_ref<const std::string&>();
    // It goes into a request header: nothing beyond the URL-safe alphabet.
    if (!std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; })) {
      Refuse("api_key holds characters outside the URL-safe Base64 alphabet");
    }
  } else if (key == "language") {
    const auto& keys = LanguageKeys();
    if (std::find(keys.begin(), keys.end(), value.get<std::string>()) == keys.end()) {
      // The length of this text has not been limited, so at most 64 bytes of it are repeated in
      // the message.
      Refuse("no language named " + value.get<std::string>().substr(0, 64));
    }
  } else if (value.is_string()) {
    // Catches the string settings without a rule of their own, so it has to stay below the
    // branches for named string keys.
    CheckText(key, value, ConfigLimits::kTextBytes);
  } else if (key == "suffix") {
    if (value.size() > ConfigLimits::kSuffixItems) {
      Refuse("suffix holds more than " + std::to_string(ConfigLimits::kSuffixItems) + " items");
    }
    for (const Json& item : value) {
      // The string test must come first, because get_ref would throw on a number or a list. "exe"
      // is refused for its missing dot.
      if (!item.is_string() || !item.get_ref<const std::string&>().starts_with(".") ||
          item.get_ref<const std::string&>().size() > ConfigLimits::kSuffixBytes) {
        Refuse("suffix items must be extensions such as \".exe\", of at most " +
               std::to_string(ConfigLimits::kSuffixBytes) + " bytes");
      }
    }
  } else if (key == "block") {
    if (value.size() > ConfigLimits::kBlockItems) {
      Refuse("block holds more than " + std::to_string(ConfigLimits::kBlockItems) + " codes");
    }
    for (const Json& item : value) {
      // An unsigned item too large for int64_t turns negative in the conversion, so the first
      // comparison refuses it.
      if (!item.is_number_integer() || item.get<int64_t>() < 0 ||
          item.get<int64_t>() > ConfigLimits::kBlockCodeMax) {
        Refuse("block items must be report codes from 0 to 4294967295");
      }
    }
  } else if (key == "size") {
    // Each kind is compared in its own signedness: read as int64_t, 18446744073709551615 would
    // become -1.
    bool in_range =
        value.is_number_unsigned()
            ? value.get<uint64_t>() <= uint64_t(ConfigLimits::kSizeMax)
            : value.get<int64_t>() >= 0 && value.get<int64_t>() <= ConfigLimits::kSizeMax;
    if (!in_range) {
      Refuse("size must be from 0 to " + std::to_string(ConfigLimits::kSizeMax));
    }
  } else if (key == "scan_schedule") {
    if (!ParseScanSchedule(value)) {
      Refuse(
          "scan_schedule must be {\"kind\": off, smart or full, \"every\": daily or weekly, "
          "\"day\": 0 to 6, \"time\": \"HH:MM\"}");
    }
  } else if (key == "scan_workers") {
    // The same split by signedness as for size, but this condition is true when the value is out
    // of range.
    if (value.is_number_unsigned()
            ? value.get<uint64_t>() > uint64_t(ConfigLimits::kScanWorkersMax)
            : value.get<int64_t>() < 0 || value.get<int64_t>() > ConfigLimits::kScanWorkersMax) {
      Refuse("scan_workers must be from 0 (one per core) to " +
             std::to_string(ConfigLimits::kScanWorkersMax));
    }
  } else if (key == "custom_rule") {
    // The order matters: dump recurses through the value, so the depth is limited before it runs.
    // The replace handler keeps invalid UTF-8 from throwing while the compact text is measured.
    if (value.size() > ConfigLimits::kCustomRuleItems ||
        !WithinDepth(value, ConfigLimits::kCustomRuleDepth) ||
        value.dump(-1, ' ', false, Json::error_handler_t::replace).size() >
            ConfigLimits::kCustomRuleBytes) {
      Refuse("custom_rule is too large or too deeply nested");
    }
  }
}

}  // namespace zuvo
