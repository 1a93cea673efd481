// Other processes: enumeration, image paths, command lines, mapped images,
// I/O counters and termination. Windows reads them through the process
// APIs; Linux through /proc.
#ifndef ZUVO_PLATFORM_PROCESS_H_
#define ZUVO_PLATFORM_PROCESS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::platform {

struct ProcessEntry {
  uint32_t pid = 0;
  // The snapshot's executable name: szExeFile on Windows, the "comm" name on
  // Linux (at most 15 bytes there).
  std::string exe_name;
};

// One snapshot of the running processes, in the system's order. Empty when
// no snapshot can be taken. Linux leaves kernel threads out: they run no
// file and cannot be ended.
std::vector<ProcessEntry> ListProcesses();

uint32_t CurrentProcessId();

// The number of logical processors the system schedules on (at least 1).
unsigned ProcessorCount();

// The id of the process that started `pid` (th32ParentProcessID; the PPid
// of /proc/<pid>/status). Nothing when the process is gone.
std::optional<uint32_t> ParentProcessId(uint32_t pid);

// Whether process `pid` could itself read the file at `path`: a file named
// on another user's command line is judged (read by us, perhaps as root)
// only when its user could have read it. Linux checks the process's file
// system user and groups against the mode of the file and of every folder
// above it; false when the process is gone. Always true on Windows, where a
// process's own token is not consulted here.
bool ProcessMayRead(uint32_t pid, std::string_view path);

// Byte counts of all reads and writes the process made: ReadTransferCount
// and WriteTransferCount on Windows; rchar and wchar of /proc/<pid>/io on
// Linux (every read and write call, sockets and pipes included, which is
// what a traffic view wants; read_bytes/write_bytes would count only disk).
struct IoCounters {
  uint64_t read_bytes = 0;
  uint64_t write_bytes = 0;
};

// What the process has used so far: processor time in user and kernel mode
// together, and the memory it holds in RAM now (the working set on Windows,
// the resident set on Linux).
struct ProcessUsage {
  double cpu_seconds = 0;
  uint64_t memory_bytes = 0;
};

class ProcessHandle {
 public:
  enum class Access {
    kQueryLimited,  // PROCESS_QUERY_LIMITED_INFORMATION: look-ups only
    kQueryMemory,   // PROCESS_QUERY_INFORMATION | PROCESS_VM_READ: memory walks, command line
    kAll,           // PROCESS_ALL_ACCESS: the above and termination
  };

  // Nothing when the process does not exist or cannot be opened with the
  // access asked for (on Linux kAll also requires that we may signal it).
  static std::unique_ptr<ProcessHandle> Open(uint32_t pid, Access access,
                                             std::string* error = nullptr);
  // Takes over (closes in any case) a process's open /proc/<pid> folder that
  // another process handed over; the handle stays bound to that process even
  // once its pid is reused. Nothing when the process is gone, and always on
  // Windows, where none is handed over.
  static std::unique_ptr<ProcessHandle> Adopt(int proc_folder);

  virtual ~ProcessHandle() = default;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  virtual uint32_t pid() const = 0;
  // The image path in the platform's usual form (QueryFullProcessImageNameW;
  // /proc/<pid>/exe). Nothing when it cannot be read.
  virtual std::optional<std::string> ImagePath() = 0;
  // The image path as the kernel names it (GetProcessImageFileNameW, a
  // device path such as \Device\HarddiskVolume3\x.exe; the same as
  // ImagePath on Linux).
  virtual std::optional<std::string> ImageFileName() = 0;
  // The command line as one text. Windows reads it from the process's
  // parameters block; Linux rebuilds it from /proc/<pid>/cmdline with each
  // argument quoted the Windows way, so CommandLineToArgvW rules split it
  // back into the same arguments. Empty on any failure.
  virtual std::string CommandLine() = 0;
  // A path through which this process's image file itself can be opened by
  // us, even when it has no name any more (unlinked, or a memory file run
  // with execveat): /proc/self/fd/N/exe through our descriptor of
  // /proc/<pid> on Linux. Nothing on Windows.
  virtual std::optional<std::string> ImageReopenPath() = 0;
  // The folder the process works in (/proc/<pid>/cwd), against which the
  // relative paths it is given are meant. Nothing where it cannot be read
  // (always on Windows, where it lies in the process's own memory).
  virtual std::optional<std::string> WorkingFolder() = 0;
  // The names of the files mapped as executable images, one per mapped
  // region with repeats of the same name in a row folded (Windows:
  // committed MEM_IMAGE regions and GetMappedFileNameW, which gives device
  // paths; Linux: executable file-backed mappings of /proc/<pid>/maps).
  virtual std::vector<std::string> ImageMappings() = 0;
  virtual std::optional<IoCounters> Io() = 0;
  virtual std::optional<ProcessUsage> Usage() = 0;
  // Asks the system to end the process (TerminateProcess; SIGKILL).
  virtual bool Terminate(uint32_t exit_code, std::string* error = nullptr) = 0;
  // Freezes every thread of the process and lets it go on again
  // (NtSuspendProcess / NtResumeProcess). Whoever suspends a process owns
  // resuming it: nothing else will. Linux does neither and says false: a
  // stop there (SIGSTOP) is seen by the parent shell's job control.
  virtual bool Suspend() = 0;
  virtual bool Resume() = 0;

 protected:
  ProcessHandle() = default;
};

// The first device name behind a drive ("C" -> \Device\HarddiskVolume3),
// as QueryDosDeviceW gives it. Linux has no drive letters: always nothing.
std::optional<std::string> DriveDeviceName(char drive_letter);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_PROCESS_H_
