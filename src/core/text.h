#ifndef ZUVO_CORE_TEXT_H_
#define ZUVO_CORE_TEXT_H_

#include <cstddef>
#include <string_view>

namespace zuvo {

// The length of the well-formed UTF-8 character starting at `text[i]` (no
// overlong forms, no surrogates); 0 when none starts there.
size_t Utf8CharLengthAt(std::string_view text, size_t i);
// Whether `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace zuvo

#endif  // ZUVO_CORE_TEXT_H_
