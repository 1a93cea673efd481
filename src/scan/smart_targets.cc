/*
 * Builds the path list for a smart scan in two passes. The first collects existing folders, the
 * images of running processes and, through AddProcessModules, the modules mapped into them, all
 * appended to one array. The second drops repeated paths.
 */
#include "scan/smart_targets.h"

#include <unordered_set>

#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "processes/process_identity.h"
#include "tools/process_views.h"

namespace zuvo {

void AddProcessModules(uint32_t pid, const std::string& system_root_folded, Json* targets) {
  // Walking another process's address space needs more than the limited
  // query right: VirtualQueryEx and GetMappedFileNameW ask for
  // PROCESS_QUERY_INFORMATION.
  auto process = platform::ProcessHandle::Open(pid, platform::ProcessHandle::Access::kQueryMemory);
  // A process that cannot be opened, for instance because it has ended since the listing, adds
  // nothing.
  if (!process) return;
  for (const std::string& mapped : process->ImageMappings()) {
    std::string name = !mapped.empty() && mapped[0] == '\\' ? device_path_to_drive(mapped) : mapped;
    auto path = NormPath(name);
    if (!path) continue;
    // A plain text prefix: C:\WindowsApps counts as inside C:\Windows.
    if (CaseFoldedForm(*path).rfind(system_root_folded, 0) == 0) continue;
    targets->push_back(*path);
  }
}

Json SmartScanTargets(const SmartScanFolders& folders) {
  Json targets = Json::array();
  for (const char* sub : {"Desktop", "Downloads", "AppData"}) {
    std::string folder = JoinPath(folders.user_profile, sub);
    if (platform::IsDirectory(folder)) targets.push_back(folder);
  }
  if (!folders.program_data.empty() && platform::IsDirectory(folders.program_data)) {
    targets.push_back(folders.program_data);
  }
  for (const tools::ProcessRecord& record : tools::get_process_list()) {
    if (record.path != tools::kNoPath) targets.push_back(record.path);
  }
  std::string system_root = CaseFoldedForm(folders.system_root);
  for (const platform::ProcessEntry& entry : tools::EnumProcesses()) {
    // On Windows, 0 is the idle process and 4 the System process.
    if (entry.pid > 4) AddProcessModules(entry.pid, system_root, &targets);
  }
  Json distinct = Json::array();
  std::unordered_set<std::string> seen;
  for (const Json& t : targets) {
    // The first occurrence keeps its place. Texts are compared exactly, so spellings that differ
    // in letter case both stay. Repeats are common, as many processes map the same modules.
    if (seen.insert(t.get<std::string>()).second) distinct.push_back(t);
  }
  return distinct;
}

}  // namespace zuvo
