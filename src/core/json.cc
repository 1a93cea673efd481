/*
 * Reads and writes JSON whose texts may hold bytes that are not valid UTF-8. Reading checks size
 * and nesting before parsing, and ReadJsonFile then turns escape characters back into raw bytes.
 * Writing goes through Dump, which does the reverse on a copy, and only when a text or key needs
 * it. EscapeBytes and UnescapeBytes must stay exact opposites, or names change between a save and
 * a load.
 */
#include "core/json.h"

#include <algorithm>
#include <vector>

#include "core/clock.h"
#include "core/text.h"
#include "platform/filesystem.h"

namespace zuvo {

// Counts open brackets in one pass without recursion. Brackets inside strings are skipped, so
// [[1],{"a":["[["]}] gives 3. The text need not be valid; unmatched closing brackets are ignored,
// which keeps the unsigned depth from wrapping below zero.
size_t JsonNestingDepth(std::string_view text) {
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::optional<Json> ParseJson(std::string_view text, std::string* error, size_t max_depth,
                              size_t max_bytes) {
  auto fail = [&](std::string message) -> std::optional<Json> {
    if (error) *error = std::move(message);
    return std::nullopt;
  };
  // Checked first, so the nesting scan below never runs over a text larger than the limit.
  if (text.size() > max_bytes) {
    return fail("JSON text of " + std::to_string(text.size()) + " bytes is over the limit of " +
                std::to_string(max_bytes));
  }
  // Turned away before a deeply nested value is built.
  if (JsonNestingDepth(text) > max_depth) {
    return fail("JSON nested deeper than " + std::to_string(max_depth) + " levels");
  }
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::optional<Json> ReadJsonFile(std::string_view path, std::string* error, size_t max_bytes) {
  // Asking for the size first keeps an oversized file out of memory. When no size is available the
  // file is read anyway, and ParseJson applies the same limit to the text.
  auto size = platform::FileSize(path);
  if (size && *size > max_bytes) {
    if (error) {
      *error = std::string(path) + " has " + std::to_string(*size) + " bytes, over the limit of " +
               std::to_string(max_bytes);
    }
    return std::nullopt;
  }
  auto text = platform::ReadFileText(path, error);
  if (!text) return std::nullopt;
  std::optional<Json> parsed = ParseJson(*text, error, kMaxJsonDepth, max_bytes);
  if (parsed) UnescapeTexts(&*parsed);  // names written escaped
  return parsed;
}

std::optional<std::string> KeepAside(std::string_view path, std::string* error) {
  // "2026-12-14 18:26:06" -> "20261214-182606": no characters Windows refuses.
  std::string stamp;
  for (char c : LocalTimeText(NowSeconds())) {
    if (c == ' ') stamp += '-';
    if (c >= '0' && c <= '9') stamp += c;
  }
  std::string base = std::string(path) + ".corrupt-" + stamp;
  std::string kept = base;
  // Two files set aside within the same second get different names: the base name, then "-2", "-3"
  // and so on.
  for (int n = 2; platform::PathExists(kept) && n < 100; ++n) kept = base + "-" + std::to_string(n);
  if (!platform::RenameFile(path, kept, error)) return std::nullopt;
  platform::RestrictToOwner(kept);
  return kept;
}

// Follows Python's truth rules: null, zero and empty texts, arrays or objects are false. The text
// "0" is true because it is not empty.
bool IsTruthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    default:
      return false;
  }
}

namespace {

// The escape characters' UTF-8 form: EF 9E 80..EF 9F BF.
bool IsEscapeAt(std::string_view s, size_t i) {
  // The length test comes first, so the two later bytes are read only when they exist. The range
  // is U+F780 to U+F7FF, one character for each byte value from 0x80 to 0xFF.
  return i + 2 < s.size() && static_cast<uint8_t>(s[i]) == 0xEF &&
         (static_cast<uint8_t>(s[i + 1]) == 0x9E || static_cast<uint8_t>(s[i + 1]) == 0x9F) &&
         (static_cast<uint8_t>(s[i + 2]) & 0xC0) == 0x80;
}

bool NeedsEscape(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = Utf8CharLengthAt(s, i);
    // Real characters from the escape range count too; written as they are, they would be read
    // back as single bytes.
    if (n == 0 || IsEscapeAt(s, i)) return true;
    i += n;
  }
  return false;
}

bool NeedsUnescape(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsEscapeAt(s, i)) return true;
  }
  return false;
}

// Whether any text or key of `value` `needs` it. Without recursion (as
// below): values may be deep.
bool AnyText(const Json& value, bool (*needs)(std::string_view)) {
  std::vector<const Json*> stack{&value};
  while (!stack.empty()) {
    const Json* v = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      if (needs(v->get_ref<const std::string&>())) return true;
    } else if (v->is_structured()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        // Only objects have keys; calling key() on an array's iterator would throw.
        if (v->is_object() && needs(it.key())) return true;
        stack.push_back(&*it);
      }
    }
  }
  return false;
}

// Applies `fix` to every text and key of `value` that `needs` it.
void MapTexts(Json* value, bool (*needs)(std::string_view), std::string (*fix)(std::string_view)) {
  std::vector<Json*> stack{value};
  while (!stack.empty()) {
    Json* v = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      std::string& s = v->get_ref<std::string&>();
      if (needs(s)) s = fix(s);
      continue;
    }
    if (v->is_object()) {
      bool keys = false;
      for (auto it = v->begin(); it != v->end() && !keys; ++it) keys = needs(it.key());
      if (keys) {
        // A key cannot be changed in place, so one bad key means rebuilding the whole object. Keys
        // that need no fix pass through `fix` unchanged, and the values are moved, not copied.
        Json rebuilt = Json::object();
        for (auto it = v->begin(); it != v->end(); ++it) rebuilt[fix(it.key())] = std::move(*it);
        *v = std::move(rebuilt);
      }
    }
    // Children are pushed only after a rebuild, since pointers taken earlier would refer to the
    // replaced object.
    if (v->is_structured()) {
      for (auto it = v->begin(); it != v->end(); ++it) stack.push_back(&*it);
    }
  }
}

std::string Dump(const Json& value, int indent) {
  // Most values hold nothing to escape: no copy for them.
  if (!AnyText(value, NeedsEscape)) {
    // With `replace` the library does not throw on invalid UTF-8, as its default handler would.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
  }
  Json escaped = value;
  MapTexts(&escaped, NeedsEscape, EscapeBytes);
  return escaped.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string EscapeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&](uint8_t byte) {
    // Byte 0xE9 becomes U+F7E9, which the three lines below write as EF 9F A9.
    unsigned code = 0xF700u + byte;
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  };
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8CharLengthAt(text, i);
    if (n == 0 || IsEscapeAt(text, i)) {
      // A stray byte, or a character that would read as an escape.
      size_t bytes = n == 0 ? 1 : n;
      // A character from the escape range is escaped byte by byte: EF 9E 80 turns into three
      // escapes, nine bytes in all, and unescaping gives back the original three.
      for (size_t k = 0; k < bytes; ++k) escape(static_cast<uint8_t>(text[i + k]));
      i += bytes;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string UnescapeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (IsEscapeAt(text, i)) {
      unsigned high = static_cast<uint8_t>(text[i + 1]) - 0x9E;
      // Reverses the sum in EscapeBytes: for EF 9F A9, `high` is 1, and 0x80 + 0x40 + 0x29 gives
      // 0xE9.
      out += static_cast<char>(0x80 + (high << 6) + (static_cast<uint8_t>(text[i + 2]) & 0x3F));
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

void UnescapeTexts(Json* value) {
  MapTexts(value, NeedsUnescape, UnescapeBytes);
}

std::string DumpFile(const Json& value) {
  return Dump(value, 4);
}

std::string DumpCompact(const Json& value) {
  // A negative indent makes the library write everything on one line.
  return Dump(value, -1);
}

}  // namespace zuvo
