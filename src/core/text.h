#ifndef ZUVO_CORE_TEXT_H_
#define ZUVO_CORE_TEXT_H_

#include <string_view>

namespace zuvo {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

}  // namespace zuvo

#endif  // ZUVO_CORE_TEXT_H_
