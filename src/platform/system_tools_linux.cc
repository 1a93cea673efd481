#include "platform/system_tools.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/folder_cleanup.h"
#include "platform/folder_walker.h"
#include "platform/scoped_fd_linux.h"

#ifndef MADV_PAGEOUT
// Stands in where the system headers lack the name; the number is part of the kernel's interface
// and must match it.
#define MADV_PAGEOUT 21
#endif

namespace zuvo::platform {
namespace {

// Joins without doubling the slash: "/" and "var/log" give "/var/log", and "/tmp/root" gives
// "/tmp/root/var/log". An empty root also gives an absolute path.
std::string Under(const std::string& root, std::string_view rest) {
  if (!root.empty() && root.back() == '/') return root + std::string(rest);
  return root + "/" + std::string(rest);
}

// The trash folder and the folder of the user's it lies below: the part
// from there down is the user's to change, and is walked without links.
struct Trash {
  std::string base;
  std::string folder;
};

Trash TrashFolder() {
  std::optional<std::string> data = GetEnv("XDG_DATA_HOME");
  if (data && !data->empty()) return {*data, Under(*data, "Trash")};
  std::optional<std::string> home = GetEnv("HOME");
  if (!home || home->empty()) return {};
  return {*home, Under(*home, ".local/share/Trash")};
}

// Empty text is refused, so a name that merely ends in a dot does not pass as rotated by number.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Deletes everything below `sub` of the trash, `sub` itself staying.
bool DeleteBelow(const Trash& trash, const char* sub) {
  FolderHandle::Outcome outcome;
  std::string folder = Under(trash.folder, sub);
  std::unique_ptr<FolderHandle> handle =
      FolderHandle::OpenWithoutLinks(folder, trash.base, &outcome, nullptr);
  if (!handle) return outcome == FolderHandle::Outcome::kNotAFolder;
  CleanupOptions options;
  options.links_too = true;
  options.every_empty_folder = true;
  return DeleteFilesBelow(*handle, folder, options).failed == 0;
}

}  // namespace

std::vector<std::string> JunkFolders(const std::string& temp, const std::string& system) {
  return {temp, Under(system, "var/tmp"), Under(system, "var/cache/apt/archives")};
}

std::string LogFolder(const std::string& system) {
  return Under(system, "var/log");
}

bool IsJunkLogName(std::string_view name) {
  for (std::string_view suffix : {".gz", ".xz", ".bz2", ".zst", ".old"}) {
    // The name must be longer than the suffix, so a file called just ".gz" is not matched.
    if (name.size() > suffix.size() && name.ends_with(suffix)) return true;
  }
  // "syslog.1", "kern.log.3": rotated by number.
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && AllDigits(name.substr(dot + 1))) return true;
  // "auth.log-20240101": rotated by date.
  size_t dash = name.rfind('-');
  // Exactly eight digits must follow the last dash: "auth.log-20240101" has 17 characters and its
  // dash at index 8, and 17 - 8 - 1 = 8.
  return dash != std::string_view::npos && dash > 0 && name.size() - dash - 1 == 8 &&
         AllDigits(name.substr(dash + 1));
}

bool IsKeptJunkName(std::string_view name) {
  return name == "lock";
}

std::vector<EventLogFile> ClearableEventLogs(const std::string&) {
  return {};
}

bool ClearEventLog(const std::string&) {
  return false;
}

int64_t RecycleBinSize() {
  Trash trash = TrashFolder();
  if (trash.folder.empty()) return 0;
  int64_t total = 0;
  FolderWalker walker(Under(trash.folder, "files"));
  std::string path;
  while (walker.Next(&path)) {
    if (std::optional<uint64_t> size = FileSize(path)) total += static_cast<int64_t>(*size);
  }
  return total;
}

bool EmptyRecycleBin() {
  Trash trash = TrashFolder();
  if (trash.folder.empty()) return false;
  bool files = DeleteBelow(trash, "files");
  bool info = DeleteBelow(trash, "info");
  return files && info;
}

bool RemoveEmptyFolder(std::string_view path) {
  // rmdir itself refuses a folder with entries, so no separate check is needed that could be
  // outdated by the time of removal.
  return ::rmdir(std::string(path).c_str()) == 0;
}

uint32_t ForegroundProcessId() {
  return 0;
}

// Resident KiB of a process; -1 when it cannot be read.
int64_t ResidentKiB(uint32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the six characters of "VmRSS:"; strtoll then passes the blanks and stops at the unit,
    // so "VmRSS:   1234 kB" gives 1234.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

bool TrimProcessMemory(uint32_t pid, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  ScopedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!pidfd) return fail(std::string("pidfd_open: ") + std::strerror(errno));
  // Read through the pidfd's process: a reused id would fail the advice.
  int64_t before = ResidentKiB(pid);
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  size_t advised = 0;
  int last_errno = 0;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    // The kernel's own pages ([vvar], [vsyscall]) cannot be paged out.
    if (line.find("[v") != std::string::npos) continue;
    iovec range{reinterpret_cast<void*>(start), end - start};
    ssize_t done = ::syscall(SYS_process_madvise, pidfd.get(), &range, 1, MADV_PAGEOUT, 0);
    if (done > 0) {
      advised += static_cast<size_t>(done);
    } else if (done < 0) {
      last_errno = errno;
      if (errno == EPERM || errno == ESRCH || errno == ENOSYS) break;
    }
  }
  pidfd.reset();
  if (advised == 0) {
    return fail(last_errno ? std::string("process_madvise: ") + std::strerror(last_errno)
                           : "nothing to page out");
  }
  // Advice taken is not memory freed: without swap, anonymous pages stay.
  // Only a process that really got smaller counts as trimmed.
  int64_t after = ResidentKiB(pid);
  if (before < 0 || after < 0 || after >= before) return fail("nothing was paged out");
  return true;
}

StartupFlavor SystemStartupFlavor() {
  return StartupFlavor::kLinux;
}

bool SystemdRunning() {
  // sd_booted()'s test.
  return ::access("/run/systemd/system", F_OK) == 0;
}

bool CreateSymlink(const std::string& target, const std::string& link) {
  // The target is stored as text and need not exist; an existing `link` is not replaced.
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

std::optional<std::string> ReadSymlink(const std::string& path) {
  char buffer[4096];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  // readlink cuts a long target silently and adds no terminator. A full buffer may therefore be a
  // cut one and is refused, which leaves 4095 bytes as the longest target returned.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace zuvo::platform
