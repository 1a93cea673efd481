#include "platform/connect_guard.h"

namespace zuvo::platform {

// Windows keeps reading the connection table; there is no kernel guard.
std::unique_ptr<ConnectGuard> ConnectGuard::Attach(const std::string&, std::string* error) {
  if (error) *error = "no kernel connection guard on Windows";
  return nullptr;
}

std::optional<std::string> UnifiedCgroupRoot(const std::string&) {
  return std::nullopt;
}

}  // namespace zuvo::platform
