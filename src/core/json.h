// JSON values keep their keys in insertion order: Config.json and the log
// entries are written in a fixed key order.
#ifndef ZUVO_CORE_JSON_H_
#define ZUVO_CORE_JSON_H_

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

// A value "counts as on" when it is true, a non-zero number or a non-empty
// text, list or map.
bool IsTruthy(const Json& value);

}  // namespace zuvo

#endif  // ZUVO_CORE_JSON_H_
