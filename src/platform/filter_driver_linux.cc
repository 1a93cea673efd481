#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/command.h"
#include "platform/filesystem.h"
#include "platform/filter_driver.h"
#include "platform/guarded_files.h"
#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {
namespace {

constexpr char kDefaultRuntimeFolder[] = "/run/zuvo";
constexpr char kUnitFolder[] = "/run/systemd/system";

std::string RuntimeFolder(const FilterService& service) {
  return service.runtime_folder.empty() ? kDefaultRuntimeFolder : service.runtime_folder;
}

std::string UnitName(const FilterService& service) {
  return service.name + ".service";
}

// Cuts the line end that command output and /proc files carry: "systemd\n" becomes "systemd".
// Leading blanks stay.
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// systemd is the init process and answers its control tool.
bool SystemdRuns() {
  std::optional<std::string> init = ReadFileText("/proc/1/comm");
  if (!init || Trim(*init) != "systemd") return false;
  // The exit code is not tested, because systemctl also returns nonzero for states such as
  // "degraded", in which units can still be started. The printed word decides.
  CommandResult r = RunCommand({"systemctl", "is-system-running"});
  return r.started && !Trim(r.output).empty() && Trim(r.output) != "offline";
}

std::optional<pid_t> ReadPidFile(const std::string& file) {
  std::optional<std::string> text = ReadFileText(file);
  if (!text) return std::nullopt;
  char* end = nullptr;
  long pid = std::strtol(text->c_str(), &end, 10);
  // Text without a number parses as 0 and is refused. So are negative values and 0, which kill
  // would take as process groups or wider, and 1, the init process.
  if (pid <= 1 || pid > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// The process lives (not a zombie) and runs the filter program; `state`
// gets its state letter (T: stopped by a signal).
bool IsFilterProcess(pid_t pid, const FilterService& service, char* state_out = nullptr) {
  std::optional<std::string> stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return false;
  char state = (*stat)[close + 2];
  if (state == 'Z' || state == 'X') return false;
  if (state_out) *state_out = state;
  char target[PATH_MAX];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
  if (n <= 0) return false;
  std::optional<std::string> want = CanonicalPath(service.driver_file);
  return want && std::string(target, static_cast<size_t>(n)) == *want;
}

std::vector<std::string> FilterArguments(const FilterService& service) {
  std::vector<std::string> args = {
      service.driver_file,    "--socket",      FilterSocketPath(service), "--pid-file",
      FilterPidFile(service), "--flag-record", FilterFlagRecord(service)};
  for (const std::string& folder : service.guarded_folders) {
    args.insert(args.end(), {"--guard", folder});
  }
  for (const std::string& disk : service.guarded_disks) args.insert(args.end(), {"--disk", disk});
  if (service.owner_pid) args.insert(args.end(), {"--owner", std::to_string(service.owner_pid)});
  for (uint32_t pid : service.trusted_pids) {
    args.insert(args.end(), {"--trust", std::to_string(pid)});
  }
  args.push_back("--daemon");
  return args;
}

// A unit file names its arguments in C-style quotes.
std::string UnitQuote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '\\') out += '\\';
    // systemd expands % specifiers in ExecStart, so a literal one is doubled: 50% is written
    // "50%%".
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

bool InstallUnit(const FilterService& service, std::string* error) {
  std::string exec;
  for (const std::string& arg : FilterArguments(service))
    exec += (exec.empty() ? "" : " ") + UnitQuote(arg);
  // With Type=forking systemd waits for the started process to exit and takes the main process
  // from PIDFile. It is the same file FilterServiceRunning reads.
  std::string unit = "[Unit]\nDescription=ZUVO file filter\n\n[Service]\nType=forking\nPIDFile=" +
                     FilterPidFile(service) + "\nExecStart=" + exec + "\n";
  if (!CreateDirectories(kUnitFolder, error) ||
      !WriteFileAtomic(std::string(kUnitFolder) + "/" + UnitName(service), unit, error)) {
    return false;
  }
  // systemd reads unit files into memory; without the reload it would not know the new or changed
  // one.
  RunCommand({"systemctl", "daemon-reload"});
  CommandResult r = RunCommand({"systemctl", "start", UnitName(service)});
  // A failed start still returns true. What counts for InstallFilterService is the text left in
  // `error`, and after that whether the process is found.
  if (r.exit_code != 0 && error) *error = Trim(r.output.empty() ? r.error : r.output);
  return true;
}

}  // namespace

std::string FilterPidFile(const FilterService& service) {
  return RuntimeFolder(service) + "/" + service.name + ".pid";
}

std::string FilterFlagRecord(const FilterService& service) {
  if (!service.flag_record.empty()) return service.flag_record;
  return RuntimeFolder(service) + "/" + service.name + ".flags";
}

std::string FilterSocketPath(const FilterService& service) {
  // The port's name without its leading backslash.
  std::string name = service.port_name;
  while (!name.empty() && name.front() == '\\') name.erase(0, 1);
  return RuntimeFolder(service) + "/" + name;
}

bool InstallFilterService(const FilterService& service, std::string* error) {
  std::string reason;
  if (!IsRegularFile(service.driver_file) || access(service.driver_file.c_str(), X_OK) != 0) {
    reason = "the filter program is missing: " + service.driver_file;
  } else if (geteuid() != 0) {
    reason = "watching files needs administrator rights (fanotify)";
  } else if (FilterServiceRunning(service)) {
    return true;  // installed already
  } else if (!CreateDirectories(RuntimeFolder(service), &reason)) {
    reason = "cannot create " + RuntimeFolder(service) + ": " + reason;
  } else {
    chmod(RuntimeFolder(service).c_str(), 0700);
    // Our own saves lift the flags the filter is about to set.
    SetOwnGuardedFolders(service.guarded_folders);
    if (SystemdRuns()) {
      InstallUnit(service, &reason);
    } else {
      // The filter goes to the background once it watches and listens, and
      // says why when it cannot.
      CommandResult r = RunCommand(FilterArguments(service));
      if (!r.started) {
        reason = r.error;
      } else if (r.exit_code != 0) {
        reason = Trim(r.output);
        if (reason.empty()) reason = "the filter ended with code " + std::to_string(r.exit_code);
      }
    }
  }
  bool running = reason.empty() && FilterServiceRunning(service);
  if (!running && reason.empty()) reason = "the filter service does not report RUNNING";
  if (!running && error) *error = reason;
  return running;
}

bool FilterServiceRunning(const FilterService& service) {
  return QueryFilterState(service) == FilterState::kRunning;
}

FilterState QueryFilterState(const FilterService& service) {
  std::optional<pid_t> pid = ReadPidFile(FilterPidFile(service));
  char state = 0;
  if (!pid || !IsFilterProcess(*pid, service, &state)) return FilterState::kGone;
  return state == 'T' || state == 't' ? FilterState::kStopped : FilterState::kRunning;
}

bool RemoveFilterService(const FilterService& service, std::string* error) {
  std::string unit_file = std::string(kUnitFolder) + "/" + UnitName(service);
  if (PathExists(unit_file)) {
    RunCommand({"systemctl", "stop", UnitName(service)});
    RemoveFile(unit_file);
    RunCommand({"systemctl", "daemon-reload"});
  }
  std::optional<pid_t> pid = ReadPidFile(FilterPidFile(service));
  char state = 0;
  if (pid && IsFilterProcess(*pid, service, &state)) {
    // A stopped filter would never see a polite signal.
    kill(*pid, state == 'T' || state == 't' ? SIGKILL : SIGTERM);
    // The same wait as for a kernel service: five looks, 0.1 s apart.
    for (int i = 0; i < 5 && IsFilterProcess(*pid, service); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (IsFilterProcess(*pid, service)) kill(*pid, SIGKILL);
    for (int i = 0; i < 20 && IsFilterProcess(*pid, service); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (IsFilterProcess(*pid, service)) {
      if (error) *error = "the filter process " + std::to_string(*pid) + " does not end";
      return false;
    }
  }
  // A filter that ended without a word (killed) left its flags behind.
  ReleaseGuardedFolders(service.guarded_folders, FilterFlagRecord(service));
  SetOwnGuardedFolders({});
  RemoveFile(FilterPidFile(service));
  RemoveFile(FilterSocketPath(service));
  return true;
}

namespace {

class SocketPort : public FilterPort {
 public:
  explicit SocketPort(ScopedFd fd) : fd_(std::move(fd)) {}

  bool Receive(uint8_t* buffer, size_t size, HandedProcess* process) override {
    if (process) *process = {};
    for (;;) {
      iovec part{buffer, size};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
      msghdr header{};
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      ssize_t n = recvmsg(fd_.get(), &header, MSG_CMSG_CLOEXEC);
      if (n < 0 && errno == EINTR) continue;
      ScopedFd handed;
      for (cmsghdr* c = n > 0 ? CMSG_FIRSTHDR(&header) : nullptr; c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len >= CMSG_LEN(sizeof(int))) {
          int fd = -1;
          std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
          handed.reset(fd);
        }
      }
      if (n == static_cast<ssize_t>(size)) {
        if (process && handed) {
          process->handed = true;
          process->process = ProcessHandle::Adopt(handed.release());
        }
        return true;
      }
      if (n <= 0) return false;
      // A record of another size is no report: skip it.
    }
  }

  bool Send(const uint8_t* data, size_t size) override {
    ssize_t n;
    do {
      n = send(fd_.get(), data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
  }

  // The descriptor stays open until the last holder lets go, so a waiting
  // reader never meets a number reused by another file.
  void Close() override { shutdown(fd_.get(), SHUT_RDWR); }

 private:
  const ScopedFd fd_;
};

}  // namespace

std::shared_ptr<FilterPort> FilterPort::Connect(const FilterService& service, std::string* error) {
  std::string path = FilterSocketPath(service);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    if (error) *error = "socket path too long: " + path;
    return nullptr;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ScopedFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  return std::make_shared<SocketPort>(std::move(fd));
}

}  // namespace zuvo::platform

namespace zuvo::platform {

std::string FilterDriverFile(const std::string& program_folder) {
  return program_folder + "/zuvofilter";
}

std::vector<std::string> FilterDefaultDisks() {
  // A disk has a device behind it; partitions, loop and RAM disks either sit
  // inside one or have none.
  std::vector<std::string> disks;
  std::error_code ec;
  // With the error code overload a missing /sys/block gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ec)) {
    std::string name = entry.path().filename().string();
    if (std::filesystem::exists(entry.path() / "device", ec) &&
        std::filesystem::exists("/dev/" + name, ec)) {
      disks.push_back("/dev/" + name);
    }
  }
  return disks;
}

}  // namespace zuvo::platform
