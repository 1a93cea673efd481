// UTF-8 <-> UTF-16 at the Windows boundary. Only _win files include this.
#ifndef ZUVO_PLATFORM_UTF16_WIN_H_
#define ZUVO_PLATFORM_UTF16_WIN_H_

#include <string>
#include <string_view>

namespace zuvo::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// The text of GetLastError() (or of `code`), in UTF-8.
std::string LastErrorText(unsigned long code = 0);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_UTF16_WIN_H_
