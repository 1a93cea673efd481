// zuvofilter: the Linux filter service. It plays the kernel driver's role
// for the program: it watches what other processes do to the files it
// guards (fanotify), may deny an operation, and reports it as a driver
// message through a local socket that stands for the driver's port. The
// program sends whitelist commands back through the same socket.
//
// Message codes (the program ends the process for codes in `block`, by
// default 2001, 3001, 5001 and 6001):
//
//   code  operation by another process                     filter
//   1001  opens a file in a guarded folder for reading      allows, reports
//   2001  opens a file in a guarded folder for writing      denies, reports
//         (write access or truncation: self-protection)
//   3001  opens a guarded whole disk for writing            denies, reports
//         (its boot records)
//   1002  a write of 2001 or 3001 that the watchdog allowed  reports
//         because the decision came too late: it went through
//   5001, 6001 are not reported on Linux.
//
// Guarded folders are the program's own folder and its data folder (each
// with the subfolders present at start); guarded disks are whole-disk block
// devices. Ordinary programs neither write there nor read there often, so the
// default list never ends a package manager, an installer or a compiler
// working elsewhere. Not reported: operations by the trusted processes, the
// filter itself, or a process whose image is whitelisted (commands 1 and 2;
// an entry "*\x" matches x on any mount), reads of a disk, and opens whose
// mode cannot be told (then the open is allowed).
//
// Safety: only the guarded folders and disks are marked (inode marks, never
// a mount or the filesystem). Every permission event is answered: by the
// decision, by a watchdog that allows it after one second, or by the kernel
// when this process ends. Any failure allows.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protect/driver_messages.h"

namespace {

using zuvo::protect::BuildFullMessage;
using zuvo::protect::DriverCommand;
using zuvo::protect::kUserMessageSize;
using zuvo::protect::ParseUserMessage;

constexpr uint32_t kCodeGuardedRead = 1001;
constexpr uint32_t kCodeGuardedWrite = 2001;
constexpr uint32_t kCodeDiskWrite = 3001;
constexpr uint32_t kCodeLateAllowedWrite = 1002;
constexpr size_t kMaxMarkedFolders = 4096;
constexpr auto kAnswerWithin = std::chrono::seconds(1);

struct Options {
  std::string socket_path;
  std::string pid_file;
  std::vector<std::string> guarded_folders;
  std::vector<std::string> disks;
  pid_t owner = 0;
  std::set<pid_t> trusted;
  bool daemon = false;
};

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "zuvofilter: %s\n", text.c_str());
  std::exit(2);
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--socket") {
      o.socket_path = value();
    } else if (arg == "--pid-file") {
      o.pid_file = value();
    } else if (arg == "--guard") {
      o.guarded_folders.push_back(value());
    } else if (arg == "--disk") {
      o.disks.push_back(value());
    } else if (arg == "--owner") {
      o.owner = static_cast<pid_t>(std::atoi(value().c_str()));
    } else if (arg == "--trust") {
      o.trusted.insert(static_cast<pid_t>(std::atoi(value().c_str())));
    } else if (arg == "--daemon") {
      o.daemon = true;
    } else {
      return std::nullopt;
    }
  }
  if (o.socket_path.empty()) return std::nullopt;
  return o;
}

std::string ReadLink(const std::string& path) {
  char target[PATH_MAX];
  ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process (thread group) a thread belongs to.
pid_t ProcessOf(pid_t tid) {
  std::string status = ReadSmallFile("/proc/" + std::to_string(tid) + "/status");
  size_t at = status.find("\nTgid:");
  return at == std::string::npos ? 0 : static_cast<pid_t>(std::atoll(status.c_str() + at + 6));
}

// Whether the thread `tid`, held in an open call while we decide, asked for
// write access. The flags come from its system call's arguments; nothing
// when the call is not one we know.
std::optional<bool> OpensForWriting(pid_t tid) {
  // Answering one event wakes every thread waiting on this group for a
  // moment, and a thread awake reads as "running": look again shortly.
  std::istringstream line;
  long nr = -1;
  for (int attempt = 0; attempt < 50; ++attempt) {
    line = std::istringstream(ReadSmallFile("/proc/" + std::to_string(tid) + "/syscall"));
    if (line >> nr) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (nr < 0) return std::nullopt;
  std::vector<unsigned long long> args;
  std::string word;
  while (args.size() < 6 && line >> word) args.push_back(std::strtoull(word.c_str(), nullptr, 0));
  if (args.size() < 6) return std::nullopt;
  std::optional<unsigned long long> flags;
#if defined(__x86_64__)
  if (nr == 2) flags = args[1];             // open
  if (nr == 85) return true;                // creat
  if (nr == 59 || nr == 322) return false;  // execve, execveat
#elif defined(__aarch64__)
  if (nr == 221 || nr == 281) return false;  // execve, execveat
#endif
  if (nr == SYS_openat) flags = args[2];
#ifdef SYS_openat2
  if (nr == SYS_openat2) {
    // struct open_how begins with the 64-bit flags.
    int mem = open(("/proc/" + std::to_string(tid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return std::nullopt;
    uint64_t how = 0;
    ssize_t n = pread(mem, &how, sizeof how, static_cast<off_t>(args[1]));
    close(mem);
    if (n != sizeof how) return std::nullopt;
    flags = how;
  }
#endif
  if (!flags) return std::nullopt;
  return (*flags & O_ACCMODE) != O_RDONLY || (*flags & O_TRUNC) != 0;
}

class Filter {
 public:
  explicit Filter(Options options) : o_(std::move(options)) {}

  void Setup() {
    fan_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID,
                         O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (fan_ < 0) Fail(std::string("cannot watch files (fanotify): ") + std::strerror(errno));
    for (const std::string& folder : o_.guarded_folders) MarkFolder(folder);
    for (const std::string& disk : o_.disks) {
      if (fanotify_mark(fan_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, disk.c_str()) != 0) {
        Fail("cannot guard " + disk + ": " + std::strerror(errno));
      }
      struct stat st {};
      if (stat(disk.c_str(), &st) == 0) disk_inodes_.insert({st.st_dev, st.st_ino});
    }
    if (o_.owner > 0) {
      owner_fd_ = static_cast<int>(syscall(SYS_pidfd_open, o_.owner, 0));
      if (owner_fd_ < 0) Fail("the owner process " + std::to_string(o_.owner) + " is gone");
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    Listen();
  }

  // The caller's pid file names the process that serves.
  void WritePidFile(pid_t pid) {
    if (o_.pid_file.empty()) return;
    std::string temp = o_.pid_file + ".tmp";
    {
      std::ofstream out(temp, std::ios::trunc);
      out << pid << "\n";
      if (!out) Fail("cannot write " + o_.pid_file);
    }
    if (rename(temp.c_str(), o_.pid_file.c_str()) != 0) Fail("cannot write " + o_.pid_file);
  }

  void Run() {
    std::thread watchdog([this] { Watchdog(); });
    while (!done_) {
      pollfd fds[5] = {{signal_fd_, POLLIN, 0},
                       {owner_fd_, POLLIN, 0},
                       {client_, POLLIN, 0},
                       {listen_, POLLIN, 0},
                       {fan_, POLLIN, 0}};
      if (poll(fds, 5, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents || fds[1].revents) break;
      // Whitelist commands before new events: a replay sent on connecting
      // applies to the operations that follow it.
      if (fds[2].revents) ReadCommands();
      if (fds[3].revents) Accept();
      if (fds[4].revents) ReadEvents();
    }
    done_ = true;
    watchdog.join();
    close(fan_);  // the kernel allows whatever is still pending
    unlink(o_.socket_path.c_str());
    if (!o_.pid_file.empty() && std::atoi(ReadSmallFile(o_.pid_file).c_str()) == getpid()) {
      unlink(o_.pid_file.c_str());
    }
  }

 private:
  void MarkFolder(const std::string& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) Fail("cannot guard " + folder + ": no folder");
    std::vector<std::string> folders = {folder};
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path().string());
      if (folders.size() >= kMaxMarkedFolders) break;
    }
    for (const std::string& f : folders) {
      if (fanotify_mark(fan_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                        f.c_str()) != 0) {
        Fail("cannot guard " + f + ": " + std::strerror(errno));
      }
    }
  }

  void Listen() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (o_.socket_path.size() >= sizeof addr.sun_path) Fail("socket path too long");
    std::memcpy(addr.sun_path, o_.socket_path.c_str(), o_.socket_path.size() + 1);
    listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    unlink(o_.socket_path.c_str());
    mode_t old = umask(077);  // only root may talk to the filter
    bool bound = bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    umask(old);
    if (!bound || listen(listen_, 4) != 0) {
      Fail("cannot listen on " + o_.socket_path + ": " + std::strerror(errno));
    }
  }

  void Accept() {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (client_ >= 0) {
      close(fd);  // one connection at a time
      return;
    }
    client_ = fd;
    // The program replays its whole whitelist on every connection.
    std::lock_guard lock(mutex_);
    whitelist_.clear();
  }

  void ReadCommands() {
    uint8_t record[kUserMessageSize + 1];
    for (;;) {
      ssize_t n = recv(client_, record, sizeof record, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        close(client_);
        client_ = -1;
        return;
      }
      auto command = ParseUserMessage(std::span<const uint8_t>(record, static_cast<size_t>(n)));
      if (!command) continue;
      std::lock_guard lock(mutex_);
      if (command->command == DriverCommand::kAdd) {
        whitelist_.insert(command->path);
      } else {
        whitelist_.erase(command->path);
      }
    }
  }

  bool Whitelisted(const std::string& image) {
    auto within = [&](const std::string& entry) {
      if (entry.empty()) return false;
      if (image == entry) return true;
      return image.size() > entry.size() && image.compare(0, entry.size(), entry) == 0 &&
             (entry.back() == '/' || image[entry.size()] == '/');
    };
    std::lock_guard lock(mutex_);
    for (const std::string& entry : whitelist_) {
      if (entry[0] != '*') {
        if (within(entry)) return true;
        continue;
      }
      // "*" stands for any drive or mount: the rest may sit below any folder.
      std::string rest = entry.substr(1);
      for (size_t at = image.find('/'); !rest.empty() && at != std::string::npos;
           at = image.find('/', at + 1)) {
        std::string tail = image.substr(at);
        if (tail == rest || (tail.size() > rest.size() && tail.compare(0, rest.size(), rest) == 0 &&
                             tail[rest.size()] == '/')) {
          return true;
        }
      }
    }
    return false;
  }

  void ReadEvents() {
    alignas(fanotify_event_metadata) char buffer[8192];
    for (;;) {
      ssize_t n = read(fan_, buffer, sizeof buffer);
      if (n <= 0) return;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (; FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
        if (event->vers != FANOTIFY_METADATA_VERSION) Fail("fanotify version mismatch");
        if (event->fd >= 0) Handle(*event);
      }
    }
  }

  void Handle(const fanotify_event_metadata& event) {
    {
      std::lock_guard lock(pending_mutex_);
      pending_fd_ = event.fd;
      pending_since_ = std::chrono::steady_clock::now();
    }
    uint32_t code = 0;
    bool deny = false;
    pid_t pid = ProcessOf(event.pid);
    std::string path = ReadLink("/proc/self/fd/" + std::to_string(event.fd));
    if (pid > 0 && pid != getpid() && !o_.trusted.count(pid) &&
        !Whitelisted(ReadLink("/proc/" + std::to_string(pid) + "/exe"))) {
      std::optional<bool> writing = OpensForWriting(event.pid);
      struct stat st {};
      bool disk = fstat(event.fd, &st) == 0 && disk_inodes_.count({st.st_dev, st.st_ino});
      if (writing && *writing) {
        code = disk ? kCodeDiskWrite : kCodeGuardedWrite;
        deny = true;
      } else if (writing && !disk) {
        code = kCodeGuardedRead;
      }
    }
    {
      std::lock_guard lock(pending_mutex_);
      if (pending_fd_ >= 0) {
        fanotify_response response{event.fd, static_cast<__u32>(deny ? FAN_DENY : FAN_ALLOW)};
        (void)!write(fan_, &response, sizeof response);
      } else if (deny) {
        // The watchdog allowed it first: the write went through, and the
        // report must not have its writer ended for a denial.
        code = kCodeLateAllowedWrite;
      }
      pending_fd_ = -1;
    }
    close(event.fd);
    if (code && client_ >= 0) {
      auto message = BuildFullMessage(code, static_cast<uint32_t>(pid), path, ++message_id_);
      // Never wait for the program: a full queue drops the report.
      send(client_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
  }

  // Allows an event still undecided after kAnswerWithin.
  void Watchdog() {
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::lock_guard lock(pending_mutex_);
      if (pending_fd_ >= 0 && std::chrono::steady_clock::now() - pending_since_ > kAnswerWithin) {
        fanotify_response response{pending_fd_, FAN_ALLOW};
        (void)!write(fan_, &response, sizeof response);
        pending_fd_ = -1;
      }
    }
  }

  Options o_;
  int fan_ = -1;
  int listen_ = -1;
  int client_ = -1;
  int signal_fd_ = -1;
  int owner_fd_ = -1;
  std::set<std::pair<dev_t, ino_t>> disk_inodes_;
  std::mutex mutex_;  // guards whitelist_
  std::set<std::string> whitelist_;
  uint64_t message_id_ = 0;
  std::atomic<bool> done_{false};
  std::mutex pending_mutex_;  // guards the event being decided
  int pending_fd_ = -1;
  std::chrono::steady_clock::time_point pending_since_;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: zuvofilter --socket PATH [--pid-file PATH] [--guard FOLDER]... "
                 "[--disk DEVICE]... [--owner PID] [--trust PID]... [--daemon]\n");
    return 1;
  }
  Filter filter(*options);
  // Everything that can fail happens before going to the background, so the
  // caller learns why from the exit code and the message.
  filter.Setup();
  if (options->daemon) {
    pid_t child = fork();
    if (child < 0) Fail(std::string("cannot fork: ") + std::strerror(errno));
    if (child > 0) {
      filter.WritePidFile(child);
      return 0;
    }
    setsid();
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    if (null > 2) close(null);
  } else {
    filter.WritePidFile(getpid());
  }
  filter.Run();
  return 0;
}
