#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/command.h"
#include "platform/process.h"
#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {
namespace {

// Tested against the flags field of the stat file; ListProcesses leaves out entries that have it
// set.
constexpr unsigned long kPfKthread = 0x00200000;

std::string ErrnoText(int err) {
  return std::strerror(err);
}

std::optional<std::string> ReadAllAt(int dir, const char* name) {
  ScopedFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

std::optional<std::string> ReadLinkAt(int dir, const char* name) {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlinkat(dir, name, buffer.data(), buffer.size());
  if (n <= 0) return std::nullopt;
  // readlinkat writes no terminator; its return value is the only length.
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

bool ParsePid(const char* name, uint32_t* pid) {
  if (!*name) return false;
  uint64_t value = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after each digit, so `value` stays far below the 64-bit limit however long the name
    // is.
    if (value > 0xFFFFFFFFu) return false;
  }
  *pid = static_cast<uint32_t>(value);
  return true;
}

// The name between the parentheses of /proc/<pid>/stat and the flags
// field; the name may itself hold parentheses, so the last ")" ends it.
bool ParseStat(const std::string& stat, std::string* comm, unsigned long* flags) {
  // For `7 (a (b)) S 1 ...` the first "(" and the last ")" enclose `a (b)`.
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  *comm = stat.substr(open + 1, close - open - 1);
  // After ")": state ppid pgrp session tty_nr tpgid flags.
  const char* p = stat.c_str() + close + 1;
  // Six fields are passed over, which leaves `p` before flags. If the text ends early, `p` stays
  // on the terminator and strtoul finds no number.
  for (int field = 0; field < 6; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  char* end = nullptr;
  *flags = std::strtoul(p, &end, 10);
  return end != p;
}

long SendSignal(int pidfd, uint32_t pid, int sig) {
#ifdef SYS_pidfd_send_signal
  long rc = ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
  // Only errors that can mean the call or this kind of descriptor is not supported lead on to
  // kill. Others, such as ESRCH for a process that has ended, return at once, since a retry by
  // number could signal a stranger.
  if (rc == 0 || (errno != ENOSYS && errno != EINVAL && errno != EBADF)) return rc;
#endif
  // Kernels without pidfd signals: the pid may have been reused, which the
  // directory handle would have caught.
  return ::kill(static_cast<pid_t>(pid), sig);
}

class LinuxProcessHandle final : public ProcessHandle {
 public:
  LinuxProcessHandle(uint32_t pid, ScopedFd dir) : pid_(pid), dir_(std::move(dir)) {}

  uint32_t pid() const override { return pid_; }

  std::optional<std::string> ImagePath() override { return ReadLinkAt(dir_.get(), "exe"); }
  std::optional<std::string> WorkingFolder() override { return ReadLinkAt(dir_.get(), "cwd"); }
  std::optional<std::string> ImageReopenPath() override {
    return "/proc/self/fd/" + std::to_string(dir_.get()) + "/exe";
  }
  std::optional<std::string> ImageFileName() override { return ImagePath(); }

  std::string CommandLine() override {
    auto raw = ReadAllAt(dir_.get(), "cmdline");
    if (!raw || raw->empty()) return {};
    std::string line;
    size_t start = 0;
    while (start < raw->size()) {
      size_t end = raw->find('\0', start);
      if (end == std::string::npos) end = raw->size();
      if (!line.empty()) line += ' ';
      line += QuoteWindowsArgument(raw->substr(start, end - start));
      start = end + 1;
    }
    return line;
  }

  std::vector<std::string> ImageMappings() override {
    std::vector<std::string> names;
    auto maps = ReadAllAt(dir_.get(), "maps");
    if (!maps) return names;
    std::string_view text(*maps);
    while (!text.empty()) {
      size_t eol = text.find('\n');
      std::string_view line = text.substr(0, eol);
      text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
      // address perms offset dev inode pathname
      size_t perms = line.find(' ');
      if (perms == std::string_view::npos || perms + 3 >= line.size()) continue;
      if (line[perms + 3] != 'x') continue;
      size_t slash = line.find('/');
      if (slash == std::string_view::npos) continue;
      std::string name(line.substr(slash));
      if (names.empty() || names.back() != name) names.push_back(std::move(name));
    }
    return names;
  }

  std::optional<IoCounters> Io() override {
    auto io = ReadAllAt(dir_.get(), "io");
    if (!io) return std::nullopt;
    IoCounters counters;
    bool have_read = false, have_write = false;
    auto field = [&](const char* key, uint64_t* value) {
      size_t at = io->find(key);
      if (at == std::string::npos) return false;
      *value = std::strtoull(io->c_str() + at + std::strlen(key), nullptr, 10);
      return true;
    };
    have_read = field("rchar:", &counters.read_bytes);
    have_write = field("wchar:", &counters.write_bytes);
    if (!have_read || !have_write) return std::nullopt;
    return counters;
  }

  std::optional<ProcessUsage> Usage() override {
    auto stat = ReadAllAt(dir_.get(), "stat");
    auto statm = ReadAllAt(dir_.get(), "statm");
    if (!stat || !statm) return std::nullopt;
    // After the name's ")": fields 3 (state) onwards; utime and stime are
    // the 14th and 15th fields of the line.
    size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    const char* p = stat->c_str() + close + 1;
    for (int field = 3; field < 14; ++field) {
      while (*p == ' ') ++p;
      while (*p && *p != ' ') ++p;
    }
    char* end = nullptr;
    unsigned long long utime = std::strtoull(p, &end, 10);
    if (end == p) return std::nullopt;
    p = end;
    unsigned long long stime = std::strtoull(p, &end, 10);
    if (end == p) return std::nullopt;
    // statm: size resident ..., in pages.
    const char* m = statm->c_str();
    std::strtoull(m, &end, 10);
    if (end == m) return std::nullopt;
    m = end;
    unsigned long long resident = std::strtoull(m, &end, 10);
    if (end == m) return std::nullopt;
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    static const long page = ::sysconf(_SC_PAGESIZE);
    ProcessUsage usage;
    usage.cpu_seconds = static_cast<double>(utime + stime) / (ticks > 0 ? ticks : 100);
    usage.memory_bytes = resident * static_cast<uint64_t>(page > 0 ? page : 4096);
    return usage;
  }

  bool Terminate(uint32_t, std::string* error) override {
    if (SendSignal(dir_.get(), pid_, SIGKILL) == 0) return true;
    if (error) *error = ErrnoText(errno);
    return false;
  }

  // A stopped child is seen by its parent's job control (a shell reports
  // it "Stopped" and runs on): Linux never holds a process, and never
  // continues one that someone else stopped.
  bool Suspend() override { return false; }
  bool Resume() override { return false; }

 private:
  uint32_t pid_;
  ScopedFd dir_;  // /proc/<pid>: stays bound to this process even if its id is reused
};

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> entries;
  ScopedDir proc(::opendir("/proc"));
  if (!proc) return entries;
  while (dirent* e = ::readdir(proc.get())) {
    uint32_t pid = 0;
    if (!ParsePid(e->d_name, &pid)) continue;
    ScopedFd dir(::openat(::dirfd(proc.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) continue;
    auto stat = ReadAllAt(dir.get(), "stat");
    dir.reset();
    std::string comm;
    unsigned long flags = 0;
    if (!stat || !ParseStat(*stat, &comm, &flags)) continue;
    if (flags & kPfKthread) continue;
    entries.push_back({pid, std::move(comm)});
  }
  return entries;
}

uint32_t CurrentProcessId() {
  return static_cast<uint32_t>(::getpid());
}

unsigned ProcessorCount() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

std::optional<uint32_t> ParentProcessId(uint32_t pid) {
  std::string dir_name = "/proc/" + std::to_string(pid);
  ScopedFd dir(::open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  auto status = ReadAllAt(dir.get(), "status");
  if (!status) return std::nullopt;
  size_t at = status->find("\nPPid:");
  if (at == std::string::npos) return std::nullopt;
  return static_cast<uint32_t>(std::strtoul(status->c_str() + at + 6, nullptr, 10));
}

std::unique_ptr<ProcessHandle> ProcessHandle::Open(uint32_t pid, Access access,
                                                   std::string* error) {
  std::string dir_name = "/proc/" + std::to_string(pid);
  ScopedFd dir(::open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (error) *error = ErrnoText(errno);
    return nullptr;
  }
  if (access == Access::kAll && SendSignal(dir.get(), pid, 0) != 0) {
    if (error) *error = ErrnoText(errno);
    return nullptr;
  }
  return std::make_unique<LinuxProcessHandle>(pid, std::move(dir));
}

std::unique_ptr<ProcessHandle> ProcessHandle::Adopt(int proc_folder) {
  ScopedFd dir(proc_folder);
  if (!dir) return nullptr;
  // Its pid as the folder's process sees it now: unreadable once it is gone.
  std::optional<std::string> stat = ReadAllAt(dir.get(), "stat");
  uint32_t pid = 0;
  if (!stat || !ParsePid(stat->substr(0, stat->find(' ')).c_str(), &pid) || pid == 0) {
    return nullptr;
  }
  return std::make_unique<LinuxProcessHandle>(pid, std::move(dir));
}

std::optional<std::string> DriveDeviceName(char) {
  return std::nullopt;
}

namespace {

struct Credentials {
  uid_t uid = 0;  // the file system ids, which the kernel checks on open
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

std::optional<Credentials> ReadCredentials(uint32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  Credentials creds;
  int found = 0;
  while (std::getline(status, line)) {
    std::istringstream fields(
        line.substr(line.find(':') == std::string::npos ? 0 : line.find(':') + 1));
    unsigned long real = 0, effective = 0, saved = 0, fs = 0;
    if (line.rfind("Uid:", 0) == 0 && (fields >> real >> effective >> saved >> fs)) {
      creds.uid = static_cast<uid_t>(fs);
      ++found;
    } else if (line.rfind("Gid:", 0) == 0 && (fields >> real >> effective >> saved >> fs)) {
      creds.gid = static_cast<gid_t>(fs);
      ++found;
    } else if (line.rfind("Groups:", 0) == 0) {
      for (unsigned long g; fields >> g;) creds.groups.push_back(static_cast<gid_t>(g));
    }
  }
  if (found != 2) return std::nullopt;
  return creds;
}

// The permission bit (4 read, 1 search) of `st` for these credentials.
bool Permits(const struct stat& st, const Credentials& creds, unsigned bit) {
  if (st.st_uid == creds.uid) return (st.st_mode >> 6) & bit;
  bool member = st.st_gid == creds.gid;
  for (gid_t g : creds.groups) member = member || g == st.st_gid;
  if (member) return (st.st_mode >> 3) & bit;
  return st.st_mode & bit;
}

}  // namespace

bool ProcessMayRead(uint32_t pid, std::string_view path) {
  std::optional<Credentials> creds = ReadCredentials(pid);
  if (!creds) return false;
  if (creds->uid == 0 || creds->uid == ::geteuid()) return true;
  // The file as an open by that process would reach it, links resolved.
  char* real = ::realpath(std::string(path).c_str(), nullptr);
  if (!real) return false;
  std::string file(real);
  std::free(real);
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !Permits(st, *creds, 4)) return false;
  for (size_t slash = file.rfind('/'); slash != std::string::npos && slash > 0;
       slash = file.rfind('/', slash - 1)) {
    std::string folder = file.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0 || !Permits(st, *creds, 1)) return false;
  }
  return ::stat("/", &st) == 0 && Permits(st, *creds, 1);
}

}  // namespace zuvo::platform
