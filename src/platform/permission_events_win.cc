/*
 * Satisfies the permission-event interface with fixed answers, so callers build unchanged and
 * learn at run time that the feature is absent. Open always fails, so callers get no listener from
 * it, and the remaining methods return empty, false or do nothing.
 */
#include "platform/permission_events.h"

namespace zuvo::platform {

// Windows asks its minifilter driver instead; no permission events here.
struct PermissionEventAccess {};

// Defaulted moves and destruction suffice because nothing here gives an event a descriptor to
// close or an answer to send.
PermissionEvent::PermissionEvent(PermissionEvent&&) noexcept = default;
PermissionEvent& PermissionEvent::operator=(PermissionEvent&&) noexcept = default;
PermissionEvent::~PermissionEvent() = default;
std::string PermissionEvent::Path() const {
  return {};
}
std::string PermissionEvent::ReopenPath() const {
  return {};
}
std::chrono::steady_clock::duration PermissionEvent::Waited() const {
  return {};
}
std::optional<uint64_t> PermissionEvent::FileSize() const {
  return std::nullopt;
}
std::optional<PermissionEvent::FileId> PermissionEvent::Identity() const {
  return std::nullopt;
}
std::optional<std::string> PermissionEvent::ReadHead(size_t) const {
  return std::nullopt;
}
bool PermissionEvent::EndProcess() const {
  return false;
}
// False means no answer was delivered, as on Linux for an event without a core.
bool PermissionEvent::Allow() {
  return false;
}
bool PermissionEvent::Deny() {
  return false;
}
// Agrees with Allow and Deny returning false: nothing is left waiting for a verdict.
bool PermissionEvent::answered() const {
  return true;
}
bool PermissionEvent::IgnoreUntilModified(uint32_t, std::string* error) {
  if (error) *error = "not supported on this system";
  return false;
}

std::vector<std::string> ProgramFileSystems() {
  return {};
}

PermissionListener::PermissionListener(std::shared_ptr<void> core) : core_(std::move(core)) {}
PermissionListener::~PermissionListener() = default;

// Callers must check for null; the reason is written only when error is non-null.
std::unique_ptr<PermissionListener> PermissionListener::Open(const Options&, std::string* error) {
  if (error) *error = "no permission events on this system";
  return nullptr;
}

bool PermissionListener::Mark(const std::string&, MarkTarget, uint32_t, std::string* error) {
  if (error) *error = "not supported on this system";
  return false;
}
bool PermissionListener::Unmark(const std::string&, MarkTarget, uint32_t, std::string* error) {
  if (error) *error = "not supported on this system";
  return false;
}
void PermissionListener::Start(Handler) {}
void PermissionListener::Shutdown() {}
PermissionListener::Stats PermissionListener::stats() const {
  return {};
}

}  // namespace zuvo::platform
