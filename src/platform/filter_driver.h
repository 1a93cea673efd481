// The filter driver as a system service, and the communication port it
// reports through. Windows runs the kernel minifilter with the service
// control tool and reaches its port through fltlib. Linux runs our own
// filter service, zuvofilter (fanotify), as a systemd unit where systemd
// runs and as a daemon with a pid file otherwise; its port is a local
// socket that carries the same records.
#ifndef ZUVO_PLATFORM_FILTER_DRIVER_H_
#define ZUVO_PLATFORM_FILTER_DRIVER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace zuvo::platform {

struct FilterService {
  std::string name;         // "ZUVO_Driver"
  std::string driver_file;  // Windows: the .sys file; Linux: the zuvofilter program
  std::string port_name;    // "\ZUVO_Output_Pipe"
  // Linux only. Where the port's socket and the pid file lie; empty: /run/zuvo.
  std::string runtime_folder;
  // What the filter guards: folders (with their subfolders) whose files other
  // processes may not change, and whole-disk devices whose first sectors they
  // may not write. Tests guard temporary folders and a stand-in disk file.
  std::vector<std::string> guarded_folders;
  std::vector<std::string> guarded_disks;
  // The filter ends by itself when this process does; 0: never.
  uint32_t owner_pid = 0;
  // Processes whose operations the filter neither denies nor reports.
  std::vector<uint32_t> trusted_pids;
  // Linux only. Where the filter notes what in the guarded folders was
  // immutable before it started; it must outlive a reboot, so that flags a
  // crash left behind can be given back. Empty: the runtime folder.
  std::string flag_record;
};

// The driver file under the program folder: Plugins\Filter\ZUVO_Driver.sys
// on Windows, the zuvofilter program beside the executable on Linux.
std::string FilterDriverFile(const std::string& program_folder);
// The whole disks whose boot records the filter guards by default: the
// machine's disk devices on Linux; none on Windows, where the driver
// finds them itself.
std::vector<std::string> FilterDefaultDisks();

// Creates the service (one that exists already is reused), writes its
// instance values and starts it. The result is the query's; a failure
// that keeps it from running is described in `error`.
bool InstallFilterService(const FilterService& service, std::string* error);
// True when the service reports RUNNING.
bool FilterServiceRunning(const FilterService& service);
// What became of a service that was installed: it runs, it is stopped by a
// signal (Linux: SIGSTOP; it answers nothing), or it is gone.
enum class FilterState { kRunning, kStopped, kGone };
FilterState QueryFilterState(const FilterService& service);
// Stops the service, waits up to 0.5 s for it to end and deletes it. False
// when a step failed with an error.
bool RemoveFilterService(const FilterService& service, std::string* error);

// The pid file and socket of the Linux daemon (empty on Windows), and where
// it notes what in the guarded folders was immutable before it started.
std::string FilterPidFile(const FilterService& service);
std::string FilterFlagRecord(const FilterService& service);
std::string FilterSocketPath(const FilterService& service);

// The process a report came with, where the filter hands one over (Linux).
struct HandedProcess {
  bool handed = false;                     // the filter sent one
  std::unique_ptr<ProcessHandle> process;  // null when it is gone already
};

// One connection to the filter's port. Thread-safe: Close may be called
// while another thread waits in Receive, which then returns false.
class FilterPort {
 public:
  // Nothing when the filter does not run (or the port cannot be opened).
  static std::shared_ptr<FilterPort> Connect(const FilterService& service,
                                             std::string* error = nullptr);
  virtual ~FilterPort() = default;

  // Waits for the next record and fills `buffer` with it (all `size`
  // bytes); false once the port is closed or fails. Where the filter hands
  // over the reporting process with its record (Linux), `process` gets it:
  // that very process, whatever its pid names later.
  virtual bool Receive(uint8_t* buffer, size_t size, HandedProcess* process = nullptr) = 0;
  // Sends one record, no reply awaited; true when the filter took it.
  virtual bool Send(const uint8_t* data, size_t size) = 0;
  // Closes the connection; a waiting Receive wakes.
  virtual void Close() = 0;
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_FILTER_DRIVER_H_
