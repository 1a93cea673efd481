// X connections of the program's own, shared by the Linux window code: an
// X error on one of them marks the request failed instead of ending the
// process (Xlib's default handler exits).
#ifndef ZUVO_PLATFORM_X11_DISPLAY_LINUX_H_
#define ZUVO_PLATFORM_X11_DISPLAY_LINUX_H_

#include <X11/Xlib.h>

namespace zuvo::platform {

// The display named by DISPLAY, or null when there is none.
Display* OpenOwnDisplay();
void CloseOwnDisplay(Display* display);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_X11_DISPLAY_LINUX_H_
