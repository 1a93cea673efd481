// What the junk cleaner and the memory optimizer ask of the system: where
// its throw-away files live, its recycle bin, its event logs, and paging out
// another process's memory.
#ifndef ZUVO_PLATFORM_SYSTEM_TOOLS_H_
#define ZUVO_PLATFORM_SYSTEM_TOOLS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::platform {

// Folders whose contents are junk, in listing order. `temp` is the user's
// temporary folder, `system` the system folder (SYSTEMROOT; "/" on Linux,
// which tests move elsewhere). Windows: temp, {system}/Temp,
// {system}/SoftwareDistribution/Download. Linux: temp, {system}var/tmp and
// the package manager's download cache {system}var/cache/apt/archives.
std::vector<std::string> JunkFolders(const std::string& temp, const std::string& system);

// The folder below which old log files are junk ({system}/Logs;
// {system}var/log), and which of its files are: ".log", ".etl" and ".evtx"
// on Windows; rotated or compressed logs on Linux ("syslog.1",
// "dpkg.log.2.gz", "auth.log-20240101", "x.old").
std::string LogFolder(const std::string& system);
bool IsJunkLogName(std::string_view file_name);

// Files of the junk folders that are never junk whatever their suffix: the
// package manager's lock on its cache on Linux; none on Windows.
bool IsKeptJunkName(std::string_view file_name);

// The event logs a full clean clears, each with the file that holds it.
// None on Linux.
struct EventLogFile {
  std::string name;
  std::string file;
};
std::vector<EventLogFile> ClearableEventLogs(const std::string& system);
// Clears one event log; true when the system says it did.
bool ClearEventLog(const std::string& name);

// Total bytes in the recycle bin of every drive; 0 when empty or unknown.
// On Linux the desktop trash of the user ($XDG_DATA_HOME/Trash, else
// $HOME/.local/share/Trash).
int64_t RecycleBinSize();
// Empties it without asking; true on success.
bool EmptyRecycleBin();

// Removes a folder that is empty; false otherwise.
bool RemoveEmptyFolder(std::string_view path);

// The process that owns the window the user is working in; 0 when there is
// none or the system cannot tell (always on Linux).
uint32_t ForegroundProcessId();

// Asks the system to take as much of the process's memory out of RAM as it
// can: SetProcessWorkingSetSize(-1, -1) on Windows; process_madvise with
// MADV_PAGEOUT over its mappings on Linux (which needs the rights to do so,
// CAP_SYS_NICE for another user's process among them). False when the
// process cannot be opened or nothing was trimmed.
bool TrimProcessMemory(uint32_t pid, std::string* error = nullptr);

// Which start-up entries this system has: Run keys, services and scheduled
// tasks on Windows; autostart entries, systemd units and timers on Linux.
enum class StartupFlavor { kWindows, kLinux };
StartupFlavor SystemStartupFlavor();
// True when systemd is the running service manager, so unit changes go
// through systemctl; otherwise they are made on the unit links directly.
bool SystemdRunning();

// Makes a symbolic link `link` to `target`; false when it exists or fails.
bool CreateSymlink(const std::string& target, const std::string& link);
// The target of a symbolic link; nothing when `path` is not one.
std::optional<std::string> ReadSymlink(const std::string& path);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_SYSTEM_TOOLS_H_
