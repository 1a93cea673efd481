// zuvofilter: the Linux filter service. It plays the kernel driver's role
// for the program: it keeps other processes from changing the files and
// disks it guards, reports what they do there as driver messages through a
// local socket that stands for the driver's port, and takes whitelist
// commands back through the same socket.
//
// Message codes (the program ends the process for codes in `block`, by
// default 2001, 3001, 5001 and 6001):
//
//   code  operation by another process                     filter
//   1001  opens a file in a guarded folder for reading      allows, reports
//   3001  opens a guarded whole disk for writing            refuses, reports
//         (its boot records)
//   1002  a 3001 write that the watchdog allowed because   reports
//         the decision came too late: it went through
//   2001, 5001 and 6001 are not sent on Linux: no process can change a
//   guarded folder, so there is no write there to report.
//
// Guarded folders are the program's own folder and its data folder (each
// with the subfolders present at start); guarded disks are whole-disk block
// devices. While the filter runs, every folder and file in the guarded
// folders carries the immutable flag (--flag-record names where it notes
// what was immutable before, which stays so), and the kernel refuses any
// change of them, by any route, to every process; the program lifts the
// flag around its own saves. Not reported: the trusted processes (the
// program), the filter itself, and processes whose image is whitelisted
// (commands 1 and 2; an entry "*\x" matches x on any mount), which may also
// write a guarded disk.
//
// Each report carries, beside its record, an open /proc/<pid> folder of the
// process that acted (SCM_RIGHTS), tied to it by the kernel's pidfd or taken
// while its open waited, so the program ends that very process and never
// whoever has its pid later.
//
// Safety: only the guarded folders and disks are marked (inode marks, never
// a mount). Opens in guarded folders wait for nobody; a disk's open waits
// for its verdict, given by the decision, by a watchdog after one second, or
// by the kernel when this process ends, whatever ends it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/guarded_files.h"
#include "platform/scoped_fd_linux.h"
#include "protect/driver_messages.h"
#include "protect/filter/guard.h"

namespace {

using zuvo::filter::Guard;
using zuvo::filter::GuardReport;
using zuvo::platform::ScopedFd;
using zuvo::protect::BuildFullMessage;
using zuvo::protect::DriverCommand;
using zuvo::protect::kUserMessageSize;
using zuvo::protect::ParseUserMessage;

struct Options {
  std::string socket_path;
  std::string pid_file;
  std::vector<std::string> guarded_folders;
  std::vector<std::string> disks;
  pid_t owner = 0;
  std::set<pid_t> trusted;
  bool daemon = false;
  std::string flag_record;  // empty: the folders are not made immutable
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
    } else if (arg == "--flag-record") {
      o.flag_record = value();
    } else {
      return std::nullopt;
    }
  }
  if (o.socket_path.empty()) return std::nullopt;
  return o;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Filter {
 public:
  explicit Filter(Options options) : o_(std::move(options)) {}

  void Setup() {
    // A dump of this process would wait for its own verdicts.
    prctl(PR_SET_DUMPABLE, 0);
    std::string error;
    if (!o_.flag_record.empty()) {
      if (!zuvo::platform::FlagGuardedFolders(o_.guarded_folders, o_.flag_record, &error)) {
        zuvo::platform::ReleaseGuardedFolders(o_.guarded_folders, o_.flag_record);
        Fail(error);
      }
      flagged_ = true;
    }
    guard_ = zuvo::filter::MakeOpenGuard({o_.guarded_folders, o_.disks}, &error);
    if (!guard_) {
      Release();
      Fail(error);
    }
    for (pid_t pid : o_.trusted) guard_->Trust(pid);
    if (o_.owner > 0) {
      owner_fd_.reset(static_cast<int>(syscall(SYS_pidfd_open, o_.owner, 0)));
      if (!owner_fd_) Fail("the owner process " + std::to_string(o_.owner) + " is gone");
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal_fd_.reset(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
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

  // Gives back what Setup took, for a filter that will not serve.
  void Abandon() {
    guard_.reset();
    Release();
    unlink(o_.socket_path.c_str());
  }

  void Run() {
    guard_->Begin();
    std::vector<int> guard_fds = guard_->fds();
    for (;;) {
      std::vector<pollfd> fds = {{signal_fd_.get(), POLLIN, 0},
                                 {owner_fd_.get(), POLLIN, 0},
                                 {client_.get(), POLLIN, 0},
                                 {listen_.get(), POLLIN, 0}};
      for (int fd : guard_fds) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents || fds[1].revents) break;
      // Whitelist commands before new events: a replay sent on connecting
      // applies to the operations that follow it.
      if (fds[2].revents) ReadCommands();
      if (fds[3].revents) Accept();
      bool events = false;
      for (size_t i = 4; i < fds.size(); ++i) events = events || fds[i].revents;
      if (events) {
        guard_->Serve([this](const std::string& image) { return Whitelisted(image); },
                      [this](GuardReport report) { Send(std::move(report)); });
      }
    }
    guard_.reset();  // marks gone, pending events allowed
    Release();
    unlink(o_.socket_path.c_str());
    if (!o_.pid_file.empty() && std::atoi(ReadSmallFile(o_.pid_file).c_str()) == getpid()) {
      unlink(o_.pid_file.c_str());
    }
  }

 private:
  void Release() {
    if (flagged_) zuvo::platform::ReleaseGuardedFolders(o_.guarded_folders, o_.flag_record);
    flagged_ = false;
  }

  void Listen() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (o_.socket_path.size() >= sizeof addr.sun_path) Fail("socket path too long");
    std::memcpy(addr.sun_path, o_.socket_path.c_str(), o_.socket_path.size() + 1);
    listen_.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    unlink(o_.socket_path.c_str());
    mode_t old = umask(077);  // only root may talk to the filter
    bool bound = bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    umask(old);
    if (!bound || listen(listen_.get(), 4) != 0) {
      Fail("cannot listen on " + o_.socket_path + ": " + std::strerror(errno));
    }
  }

  void Accept() {
    ScopedFd fd(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd || client_) return;  // one connection at a time
    client_ = std::move(fd);
    // The program replays its whole whitelist on every connection.
    whitelist_.clear();
  }

  void ReadCommands() {
    uint8_t record[kUserMessageSize + 1];
    for (;;) {
      ssize_t n = recv(client_.get(), record, sizeof record, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        client_.reset();
        break;
      }
      auto command = ParseUserMessage(std::span<const uint8_t>(record, static_cast<size_t>(n)));
      if (!command) continue;
      if (command->command == DriverCommand::kAdd) {
        whitelist_.insert(command->path);
      } else {
        whitelist_.erase(command->path);
      }
    }
  }

  bool Whitelisted(const std::string& image) const {
    if (image.empty()) return false;
    auto within = [&](const std::string& entry) {
      if (entry.empty()) return false;
      if (image == entry) return true;
      return image.size() > entry.size() && image.compare(0, entry.size(), entry) == 0 &&
             (entry.back() == '/' || image[entry.size()] == '/');
    };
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

  // Sends the report with the process's folder beside it; never waits for
  // the program: a full queue drops the report. The kernel gives the
  // program its own copy of the folder; ours closes with the report.
  void Send(GuardReport report) {
    if (client_) {
      auto message = BuildFullMessage(report.code, static_cast<uint32_t>(report.pid), report.path,
                                      ++message_id_);
      iovec part{message.data(), message.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr header{};
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      cmsghdr* rights = CMSG_FIRSTHDR(&header);
      rights->cmsg_level = SOL_SOCKET;
      rights->cmsg_type = SCM_RIGHTS;
      rights->cmsg_len = CMSG_LEN(sizeof(int));
      int process = report.process.get();
      std::memcpy(CMSG_DATA(rights), &process, sizeof process);
      sendmsg(client_.get(), &header, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
  }

  Options o_;
  std::unique_ptr<Guard> guard_;
  bool flagged_ = false;
  ScopedFd listen_;
  ScopedFd client_;
  ScopedFd signal_fd_;
  ScopedFd owner_fd_;
  std::set<std::string> whitelist_;
  uint64_t message_id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(
        stderr,
        "usage: zuvofilter --socket PATH [--pid-file PATH] [--guard FOLDER]... "
        "[--disk DEVICE]... [--owner PID] [--trust PID]... [--flag-record PATH] [--daemon]\n");
    return 1;
  }
  Filter filter(*options);
  // Everything that can fail happens before going to the background, so the
  // caller learns why from the exit code and the message.
  filter.Setup();
  if (options->daemon) {
    // The child serves only once its pid is on file, so whoever sees it
    // connected or sees the starter exit reads the pid of the new filter.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) Fail(std::string("cannot fork: ") + std::strerror(errno));
    ScopedFd written(ends[0]);  // the child hears here that the pid is on file
    ScopedFd tell(ends[1]);
    pid_t child = fork();
    if (child < 0) Fail(std::string("cannot fork: ") + std::strerror(errno));
    if (child > 0) {
      written.reset();
      filter.WritePidFile(child);  // a failure exits, and the child with it
      char done = 1;
      if (write(tell.get(), &done, 1) != 1) Fail("cannot start the filter");
      _exit(0);  // the child owns the guard now
    }
    // Still one thread (the guard's watchdog starts in Run): the owners may
    // close here as anywhere else.
    tell.reset();
    char done = 0;
    while (read(written.get(), &done, 1) < 0 && errno == EINTR) {
    }
    if (done != 1) {
      filter.Abandon();  // the starter failed and said so
      _exit(1);
    }
    written.reset();
    setsid();
    ScopedFd null(open("/dev/null", O_RDWR));
    for (int fd = 0; fd < 3; ++fd) dup2(null.get(), fd);
    if (null.get() <= 2) null.release();  // now one of the standard three
  } else {
    filter.WritePidFile(getpid());
  }
  filter.Run();
  return 0;
}
