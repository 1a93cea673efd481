// JSON values keep their keys in insertion order: Config.json and the log
// entries are written in a fixed key order.
#ifndef ZUVO_CORE_JSON_H_
#define ZUVO_CORE_JSON_H_

#include <string>

#include <nlohmann/json.hpp>

namespace zuvo {

using Json = nlohmann::ordered_json;

// The on-disk form of Config.json, Report.json and exports: 4-space indent,
// non-ASCII written as is; invalid UTF-8 is replaced rather than thrown on.
inline std::string DumpFile(const Json& value) {
  return value.dump(4, ' ', false, Json::error_handler_t::replace);
}

// The compact form handed to the page.
inline std::string DumpCompact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A value "counts as on" when it is true, a non-zero number or a non-empty
// text, list or map.
bool IsTruthy(const Json& value);

}  // namespace zuvo

#endif  // ZUVO_CORE_JSON_H_
