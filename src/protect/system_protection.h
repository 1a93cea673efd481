// System protection: while `system_switch` is on, puts the guarded system
// settings right every half second without asking (boot records,
// restriction policies, executable associations and icon, debugger
// hijacks) and brings the Windows shell back when no Explorer runs.
//
// Threading: Start, Stop and running may be called from any thread but the
// pass thread itself. The repairs it runs may run from the page at the same
// time.
#ifndef ZUVO_PROTECT_SYSTEM_PROTECTION_H_
#define ZUVO_PROTECT_SYSTEM_PROTECTION_H_

#include <chrono>
#include <functional>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "platform/process.h"
#include "protect/protection_runner.h"
#include "tools/system_repair.h"

namespace zuvo::protect {

class SystemProtection {
 public:
  struct Deps {
    ConfigStore& config;
    EventLog& log;
    tools::SystemRepair& repair;
    std::chrono::milliseconds interval = std::chrono::milliseconds(500);
    // Null: the system's process snapshot and shell start (which does
    // nothing on systems without that shell).
    std::function<std::vector<platform::ProcessEntry>()> list_processes;
    std::function<bool()> start_shell;
  };

  explicit SystemProtection(Deps deps);
  SystemProtection(const SystemProtection&) = delete;
  SystemProtection& operator=(const SystemProtection&) = delete;
  ~SystemProtection();

  // Starts the passes on their own thread; they end by themselves at the
  // first pass that finds `system_switch` off. True when they run.
  bool Start();
  // Ends the passes within one pass and joins the thread.
  void Stop();
  bool running() const;

  // Starts the shell again when no "explorer.exe" runs; failures are quiet.
  void check_process_survival();

 private:
  // One pass over every guarded setting.
  void RepairPass();

  Deps deps_;
  ProtectionRunner runner_;  // last: its loop uses deps_
};

}  // namespace zuvo::protect

#endif  // ZUVO_PROTECT_SYSTEM_PROTECTION_H_
