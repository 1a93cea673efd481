// Watching with fanotify. Guarded folders are marked for plain open events:
// their files cannot be changed (the kernel refuses every change of a
// flagged file before any event), so an open that happens is a read and is
// reported without holding anyone, each with the kernel's pidfd of the
// process. Guarded disks are marked for permission events: each open waits
// for a verdict, and its mode is taken from the opening thread's system call
// registers as the kernel saved them (/proc/<tid>/syscall), never from its
// memory, which another thread could change after the kernel read it; a
// disk open whose mode cannot be told so (openat2, io_uring) is refused
// without being reported as a write.
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "protect/filter/guard.h"

namespace zuvo::filter {
namespace {

constexpr uint32_t kCodeGuardedRead = 1001;
constexpr uint32_t kCodeDiskWrite = 3001;
constexpr uint32_t kCodeLateAllowedWrite = 1002;
constexpr size_t kMaxMarkedFolders = 4096;
constexpr auto kAnswerWithin = std::chrono::seconds(1);

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether the thread `tid`, held in an open call while we decide, asked for
// write access; nothing when the call is not one whose flags sit in its
// registers.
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
  if (!flags) return std::nullopt;
  return (*flags & O_ACCMODE) != O_RDONLY || (*flags & O_TRUNC) != 0;
}

class FanotifyGuard final : public Guard {
 public:
  ~FanotifyGuard() override {
    done_ = true;
    if (watchdog_.joinable()) watchdog_.join();
    if (fan_ >= 0) close(fan_);  // the kernel allows whatever is still pending
    if (reads_ >= 0) close(reads_);
  }

  bool Setup(const GuardTargets& targets, std::string* error) {
    fan_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID,
                         O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    reads_ = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_PIDFD,
                           O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (fan_ < 0 || reads_ < 0) {
      *error = std::string("cannot watch files (fanotify): ") + std::strerror(errno);
      return false;
    }
    for (const std::string& root : targets.folders) {
      struct stat st {};
      if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "cannot guard " + root + ": no folder";
        return false;
      }
      for (const std::string& f : FoldersBelow(root, kMaxMarkedFolders)) {
        if (fanotify_mark(reads_, FAN_MARK_ADD, FAN_OPEN | FAN_EVENT_ON_CHILD, AT_FDCWD,
                          f.c_str()) != 0) {
          *error = "cannot guard " + f + ": " + std::strerror(errno);
          return false;
        }
      }
    }
    for (const std::string& disk : targets.disks) {
      if (fanotify_mark(fan_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, disk.c_str()) != 0) {
        *error = "cannot guard " + disk + ": " + std::strerror(errno);
        return false;
      }
    }
    return true;
  }

  void Begin() override {
    Trust(getpid());
    watchdog_ = std::thread([this] { Watchdog(); });
  }

  std::vector<int> fds() const override { return {fan_, reads_}; }

  void Serve(const Whitelisted& whitelisted, const Sink& sink) override {
    ServeReads(whitelisted, sink);
    alignas(fanotify_event_metadata) char buffer[8192];
    for (;;) {
      ssize_t n = read(fan_, buffer, sizeof buffer);
      if (n <= 0) return;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (; FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
        if (event->vers != FANOTIFY_METADATA_VERSION) continue;
        if (event->fd >= 0) Handle(*event, whitelisted, sink);
      }
    }
  }

  bool Trust(pid_t pid) override {
    std::lock_guard lock(mutex_);
    trusted_.insert(pid);
    return true;
  }

 private:
  // Reports the opens in guarded folders: reads, since nothing else opens
  // there. Bounded per call, so the disks' verdicts never wait long.
  void ServeReads(const Whitelisted& whitelisted, const Sink& sink) {
    alignas(fanotify_event_metadata) char buffer[16384];
    for (int round = 0; round < 16; ++round) {
      ssize_t n = read(reads_, buffer, sizeof buffer);
      if (n <= 0) return;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (; FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
        if (event->vers != FANOTIFY_METADATA_VERSION) continue;
        int pidfd = -1;
        for (size_t at = event->metadata_len;
             at + sizeof(fanotify_event_info_header) <= event->event_len;) {
          auto* info =
              reinterpret_cast<fanotify_event_info_header*>(reinterpret_cast<char*>(event) + at);
          if (info->len == 0) break;
          if (info->info_type == FAN_EVENT_INFO_TYPE_PIDFD) {
            pidfd = reinterpret_cast<fanotify_event_info_pidfd*>(info)->pidfd;
          }
          at += info->len;
        }
        if (event->fd >= 0) {
          ReportRead(*event, pidfd, whitelisted, sink);
          close(event->fd);
        }
        if (pidfd >= 0) close(pidfd);
      }
    }
  }

  void ReportRead(const fanotify_event_metadata& event, int pidfd, const Whitelisted& whitelisted,
                  const Sink& sink) {
    pid_t pid = event.pid;
    if (pidfd < 0) return;  // ended before we looked: nothing to act on
    {
      std::lock_guard lock(mutex_);
      if (trusted_.count(pid)) return;
    }
    GuardReport report;
    report.code = kCodeGuardedRead;
    report.pid = pid;
    report.process = OpenProcessOfPidfd(pid, pidfd);
    if (report.process < 0) return;
    if (whitelisted(ImageOf(report.process))) {
      close(report.process);
      return;
    }
    char target[4096];
    ssize_t n =
        readlink(("/proc/self/fd/" + std::to_string(event.fd)).c_str(), target, sizeof target);
    if (n > 0) report.path.assign(target, static_cast<size_t>(n));
    sink(std::move(report));
  }

  void Handle(const fanotify_event_metadata& event, const Whitelisted& whitelisted,
              const Sink& sink) {
    {
      std::lock_guard lock(pending_mutex_);
      pending_fd_ = event.fd;
      pending_since_ = std::chrono::steady_clock::now();
    }
    GuardReport report;
    bool deny = false;
    report.process = OpenProcessOfThread(event.pid, &report.pid);
    bool trusted;
    {
      std::lock_guard lock(mutex_);
      trusted = trusted_.count(report.pid) > 0;
    }
    if (report.process >= 0 && !trusted && !whitelisted(ImageOf(report.process))) {
      // Only disks are marked for verdicts; reading one is nobody's business.
      std::optional<bool> writing = OpensForWriting(event.pid);
      if (writing && *writing) report.code = kCodeDiskWrite;
      deny = !writing || *writing;  // a mode untold is refused, but no write claimed
    }
    char target[4096];
    ssize_t n =
        readlink(("/proc/self/fd/" + std::to_string(event.fd)).c_str(), target, sizeof target);
    if (n > 0) report.path.assign(target, static_cast<size_t>(n));
    bool answered = false;
    {
      std::lock_guard lock(pending_mutex_);
      if (pending_fd_ >= 0) {
        fanotify_response response{event.fd, static_cast<__u32>(deny ? FAN_DENY : FAN_ALLOW)};
        answered = write(fan_, &response, sizeof response) == sizeof response;
      } else if (deny && report.code) {
        // The watchdog allowed it first: the write went through, and the
        // report must not have its writer ended for a denial.
        report.code = kCodeLateAllowedWrite;
        answered = true;
      }
      pending_fd_ = -1;
    }
    close(event.fd);
    // Decided while it waited: the folder names the process that acted.
    if (report.code && answered && report.process >= 0) {
      sink(std::move(report));
    } else if (report.process >= 0) {
      close(report.process);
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

  int fan_ = -1;      // guarded disks: permission events
  int reads_ = -1;    // guarded folders: open events with the opener's pidfd
  std::mutex mutex_;  // guards trusted_
  std::set<pid_t> trusted_;
  std::atomic<bool> done_{false};
  std::thread watchdog_;
  std::mutex pending_mutex_;  // guards the event being decided
  int pending_fd_ = -1;
  std::chrono::steady_clock::time_point pending_since_;
};

}  // namespace

std::unique_ptr<Guard> MakeFanotifyGuard(const GuardTargets& targets, std::string* error) {
  auto guard = std::make_unique<FanotifyGuard>();
  if (!guard->Setup(targets, error)) return nullptr;
  return guard;
}

}  // namespace zuvo::filter
