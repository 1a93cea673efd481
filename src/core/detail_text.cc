/*
 * Renders a JSON value as log text in the style of Python literals. Literal does the walk: it
 * calls itself for the items of arrays and objects, and its `nested` flag tells a top-level text,
 * returned as is, from an inner one, which gets quotes. Floating-point numbers go through
 * FloatText; inner texts and object keys go through QuotedText. No state is kept between calls.
 */
#include "core/detail_text.h"

#include <cmath>
#include <cstdio>

namespace zuvo {
namespace {

std::string FloatText(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Whole values keep one decimal, so 2.0 gives "2.0" where %g would give "2". From 1e16 up the
  // loop below takes over and 1e16 reads "1e+16".
  if (v == std::floor(v) && std::fabs(v) < 1e16) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    return buffer;
  }
  // Shortest text that reads back to the same double.
  char buffer[64];
  // 1.5 prints as "2" with one digit, which reads back wrong, then as "1.5" with two, which ends
  // the loop. 17 digits are enough for any finite double.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, v);
    if (std::strtod(buffer, nullptr) == v) break;
  }
  return buffer;
}

std::string Literal(const Json& value, bool nested) {
  switch (value.type()) {
    case Json::value_t::null:
      return "None";
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float:
      return FloatText(value.get<double>());
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return nested ? QuotedText(s) : s;
    }
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ", ";
        first = false;
        out += Literal(item, true);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += QuotedText(it.key()) + ": " + Literal(it.value(), true);
      }
      return out + "}";
    }
    default:
      return value.dump();
  }
}

}  // namespace

std::string QuotedText(const std::string& text) {
  char quote = '\'';
  if (text.find('\'') != std::string::npos && text.find('"') == std::string::npos) quote = '"';
  std::string out(1, quote);
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and fall into the
  // control range below.
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Only the chosen quote is escaped: a'b"c holds both kinds, stays in single quotes and
        // becomes 'a\'b"c'.
        if (c == static_cast<unsigned char>(quote)) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += quote;
  return out;
}

std::string DetailText(const Json& value) {
  return Literal(value, false);
}

}  // namespace zuvo
