// UTF-8 <-> UTF-16 at the Windows boundary. Only _win files include this.
#ifndef ZUVO_PLATFORM_UTF16_WIN_H_
#define ZUVO_PLATFORM_UTF16_WIN_H_

#include <string>
#include <string_view>

namespace zuvo::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// The wide form of a path to hand to the system when opening, listing or
// querying it: made absolute and normalised the way the system itself
// would (GetFullPathNameW), then given the extended-length prefix ("\\?\C:\..."
// or "\\?\UNC\server\share\..."), which lifts the MAX_PATH limit. Paths
// already in a device form ("\\?\", "\\.\") are only widened. Never
// shown or stored: users see the normal form.
std::wstring ExtendedPath(std::string_view utf8);
// The text of GetLastError() (or of `code`), in UTF-8.
std::string LastErrorText(unsigned long code = 0);
// Starts a windowed program from a whole command line (as CreateProcessW
// reads it) and lets it go: no wait, no handle kept, no console.
bool StartDetached(const std::wstring& command_line);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_UTF16_WIN_H_
