#include "platform/guarded_files.h"

namespace zuvo::platform {

// The minifilter guards the folders on Windows.
bool FlagGuardedFolders(const std::vector<std::string>&, const std::string&, std::string*) {
  return true;
}
void ReleaseGuardedFolders(const std::vector<std::string>&, const std::string&) {}
void SetOwnGuardedFolders(std::vector<std::string>) {}
OwnChange::OwnChange(std::string_view) {}
OwnChange::~OwnChange() = default;

}  // namespace zuvo::platform
