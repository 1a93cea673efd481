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

// Linux names are bytes, not always valid UTF-8, while JSON text is
// UTF-8. So that every name written as JSON (to the page, Config.json, the
// log) comes back as the same bytes, texts are written with a reversible
// escape: each byte that is not part of valid UTF-8 becomes the private-use
// character U+F700 + byte (U+F780..U+F7FF), and so does each byte of any
// character already in that range, so that one in a real name comes back
// too. All other text, valid UTF-8 as Windows names always are, is written
// as it is.
std::string EscapeBytes(std::string_view text);
// The way back: each U+F780..U+F7FF becomes its byte.
std::string UnescapeBytes(std::string_view text);
// Unescapes every text and key of a value read from JSON text.
void UnescapeTexts(Json* value);

// The on-disk form of Config.json, Report.json and exports: 4-space indent,
// non-ASCII written as is, texts escaped as above.
std::string DumpFile(const Json& value);

// The compact form handed to the page, texts escaped as above.
std::string DumpCompact(const Json& value);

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
