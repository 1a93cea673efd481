// JSON values keep their keys in insertion order: Config.json and the log
// entries are written in a fixed key order.
#ifndef ZUVO_CORE_JSON_H_
#define ZUVO_CORE_JSON_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

// Limits for text that comes from outside: a page call's body, a state file.
// Deeper nesting is never needed, and deep values would crash the recursive
// parts of the JSON library (and grow quadratically when indented).
inline constexpr size_t kMaxJsonDepth = 64;
inline constexpr size_t kMaxJsonBytes = 8u << 20;

// How deeply `text` nests lists and maps, counting brackets outside strings.
// Cheap and without recursion; for text that is not JSON it gives an upper
// bound of what a parser could build before failing.
size_t JsonNestingDepth(std::string_view text);

// Parses text from outside. Nothing, with `error` set, when the text is longer
// than `max_bytes`, nests deeper than `max_depth` or is not JSON.
std::optional<Json> ParseJson(std::string_view text, std::string* error,
                              size_t max_depth = kMaxJsonDepth, size_t max_bytes = kMaxJsonBytes);

// Reads a JSON file the program keeps (Config.json, Report.json) within the
// limits of ParseJson; a file over `max_bytes` is not even read. Nothing,
// with `error` set, when it cannot be read or parsed.
std::optional<Json> ReadJsonFile(std::string_view path, std::string* error, size_t max_bytes);

// Moves an unreadable state file aside as "<path>.corrupt-<local time>", so
// the defaults written in its place never overwrite it, and makes the copy
// readable by its owner only. Gives the new path; nothing when it stayed.
std::optional<std::string> KeepAside(std::string_view path, std::string* error);

// A value "counts as on" when it is true, a non-zero number or a non-empty
// text, list or map.
bool IsTruthy(const Json& value);

}  // namespace zuvo

#endif  // ZUVO_CORE_JSON_H_
