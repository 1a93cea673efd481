// What a "smart" scan looks at: the user's Desktop, Downloads and AppData,
// the machine-wide application-data folder, the files of every running
// process and the modules mapped into them (outside the system folder).
#ifndef ZUVO_SCAN_SMART_TARGETS_H_
#define ZUVO_SCAN_SMART_TARGETS_H_

#include <string>

#include "core/json.h"

namespace zuvo {

struct SmartScanFolders {
  std::string user_profile;  // USERPROFILE
  std::string program_data;  // ALLUSERSPROFILE
  std::string system_root;   // SYSTEMROOT: modules below it are left out
};

// The distinct targets, as a list of paths; the running files come as
// files, so the extension filter does not apply to them.
Json SmartScanTargets(const SmartScanFolders& folders);

// The modules mapped into one process, as existing drive paths outside the
// system folder (`system_root_folded`, in CaseFoldedForm).
void AddProcessModules(uint32_t pid, const std::string& system_root_folded, Json* targets);

}  // namespace zuvo

#endif  // ZUVO_SCAN_SMART_TARGETS_H_
