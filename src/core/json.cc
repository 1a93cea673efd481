#include "core/json.h"

#include <algorithm>

#include "core/clock.h"
#include "platform/filesystem.h"

namespace zuvo {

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
  if (text.size() > max_bytes) {
    return fail("JSON text of " + std::to_string(text.size()) + " bytes is over the limit of " +
                std::to_string(max_bytes));
  }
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
  return ParseJson(*text, error, kMaxJsonDepth, max_bytes);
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
  for (int n = 2; platform::PathExists(kept) && n < 100; ++n) kept = base + "-" + std::to_string(n);
  if (!platform::RenameFile(path, kept, error)) return std::nullopt;
  platform::RestrictToOwner(kept);
  return kept;
}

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

}  // namespace zuvo
