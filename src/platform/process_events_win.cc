/*
 * Reports that process events are unavailable, so Open always returns null.
 */
#include "platform/process_events.h"

namespace zuvo::platform {

std::unique_ptr<ProcessEvents> ProcessEvents::Open(std::string* error) {
  if (error) *error = "no process events on this system";
  return nullptr;
}

}  // namespace zuvo::platform
