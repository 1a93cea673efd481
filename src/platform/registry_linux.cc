/*
 * Backs the system registry with the file emulation, kept as Registry.json in the state folder.
 */
#include "platform/path_rules.h"
#include "platform/registry.h"

namespace zuvo::platform {

std::unique_ptr<Registry> OpenSystemRegistry(const std::string& state_folder) {
  return OpenFileRegistry(PosixPathRules::Join(state_folder, "Registry.json"));
}

}  // namespace zuvo::platform
