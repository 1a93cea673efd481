/*
 * Answers from the low four flag bits alone, so icon bits change nothing.
 */
#include "platform/dialogs.h"

#include "platform/window_host.h"

namespace zuvo::platform {

int CancelledDialogs::Message(const std::string&, const std::string&, unsigned flags) {
  return (flags & 0x0F) == 0x04 ? kIdNo : kIdOk;
}

}  // namespace zuvo::platform
