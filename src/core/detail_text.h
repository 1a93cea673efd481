// How values appear in log details: "True", "False", "None", numbers in
// decimal, a top-level text as is, and lists and maps in literal form with
// texts inside them quoted ('a', 'C:\\x').
#ifndef ZUVO_CORE_DETAIL_TEXT_H_
#define ZUVO_CORE_DETAIL_TEXT_H_

#include <string>

#include "core/json.h"

namespace zuvo {

std::string DetailText(const Json& value);
// A text in literal form: single quotes unless it holds a single quote and
// no double quote, backslashes and control characters escaped.
std::string QuotedText(const std::string& text);

}  // namespace zuvo

#endif  // ZUVO_CORE_DETAIL_TEXT_H_
