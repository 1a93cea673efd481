/*
 * Moves the calling thread to the priority just below normal.
 */
#include "platform/thread_priority.h"

#include <windows.h>

namespace zuvo::platform {

bool LowerCurrentThreadPriority() {
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

}  // namespace zuvo::platform
