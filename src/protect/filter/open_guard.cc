// What the filter does with the opens it is told of. Guarded folders give
// notices: their files cannot be changed (the kernel refuses every change of
// a flagged file before any event), so an open that happens is a read and is
// reported without holding anyone, each with the kernel's pidfd of the
// process. Guarded disks are gated: each open waits for a verdict, and its
// mode is taken from the opening thread's system call registers as the
// kernel saved them (/proc/<tid>/syscall), never from its memory, which
// another thread could change after the kernel read it; a disk open whose
// mode cannot be told so (openat2, io_uring) is refused without being
// reported as a write.
#include <fcntl.h>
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

#include "platform/open_events_linux.h"
#include "protect/filter/guard.h"

namespace zuvo::filter {
namespace {

using platform::OpenEvent;
using platform::OpenEventGroup;
using platform::ScopedFd;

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

class OpenGuard final : public Guard {
 public:
  // The groups close after the watchdog has ended: the kernel allows
  // whatever is still pending.
  ~OpenGuard() override {
    done_ = true;
    if (watchdog_.joinable()) watchdog_.join();
  }

  bool Setup(const GuardTargets& targets, std::string* error) {
    std::string why;
    gate_ = OpenEventGroup::Open(OpenEventGroup::Kind::kGate, &why);
    if (gate_) notices_ = OpenEventGroup::Open(OpenEventGroup::Kind::kNotices, &why);
    if (!gate_ || !notices_) {
      *error = "cannot watch files (fanotify): " + why;
      return false;
    }
    for (const std::string& root : targets.folders) {
      struct stat st {};
      if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "cannot guard " + root + ": no folder";
        return false;
      }
      for (const std::string& f : FoldersBelow(root, kMaxMarkedFolders)) {
        if (!notices_->Mark(f, &why)) {
          *error = "cannot guard " + f + ": " + why;
          return false;
        }
      }
    }
    for (const std::string& disk : targets.disks) {
      if (!gate_->Mark(disk, &why)) {
        *error = "cannot guard " + disk + ": " + why;
        return false;
      }
    }
    return true;
  }

  void Begin() override {
    Trust(getpid());
    watchdog_ = std::thread([this] { Watchdog(); });
  }

  std::vector<int> fds() const override { return {gate_->fd(), notices_->fd()}; }

  void Serve(const Whitelisted& whitelisted, const Sink& sink) override {
    ServeReads(whitelisted, sink);
    std::vector<OpenEvent> events;
    while (gate_->Read(&events)) {
      for (OpenEvent& event : events) Handle(std::move(event), whitelisted, sink);
      events.clear();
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
    std::vector<OpenEvent> events;
    for (int round = 0; round < 16 && notices_->Read(&events); ++round) {
      for (const OpenEvent& event : events) ReportRead(event, whitelisted, sink);
      events.clear();
    }
  }

  void ReportRead(const OpenEvent& event, const Whitelisted& whitelisted, const Sink& sink) {
    pid_t pid = event.pid;
    if (!event.pidfd) return;  // ended before we looked: nothing to act on
    {
      std::lock_guard lock(mutex_);
      if (trusted_.count(pid)) return;
    }
    GuardReport report;
    report.code = kCodeGuardedRead;
    report.pid = pid;
    report.process = OpenProcessOfPidfd(pid, event.pidfd.get());
    if (!report.process || whitelisted(ImageOf(report.process.get()))) return;
    report.path = PathOf(event.file);
    sink(std::move(report));
  }

  void Handle(OpenEvent event, const Whitelisted& whitelisted, const Sink& sink) {
    {
      std::lock_guard lock(pending_mutex_);
      pending_fd_ = event.file.get();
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
    if (report.process && !trusted && !whitelisted(ImageOf(report.process.get()))) {
      // Only disks are marked for verdicts; reading one is nobody's business.
      std::optional<bool> writing = OpensForWriting(event.pid);
      if (writing && *writing) report.code = kCodeDiskWrite;
      deny = !writing || *writing;  // a mode untold is refused, but no write claimed
    }
    report.path = PathOf(event.file);
    bool answered = false;
    {
      std::lock_guard lock(pending_mutex_);
      if (pending_fd_ >= 0) {
        answered = gate_->Answer(event.file.get(), !deny);
      } else if (deny && report.code) {
        // The watchdog allowed it first: the write went through, and the
        // report must not have its writer ended for a denial.
        report.code = kCodeLateAllowedWrite;
        answered = true;
      }
      pending_fd_ = -1;
    }
    event.file.reset();
    // Decided while it waited: the folder names the process that acted.
    if (report.code && answered && report.process) sink(std::move(report));
  }

  static std::string PathOf(const ScopedFd& file) {
    char target[4096];
    ssize_t n =
        readlink(("/proc/self/fd/" + std::to_string(file.get())).c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  }

  // Allows an event still undecided after kAnswerWithin.
  void Watchdog() {
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::lock_guard lock(pending_mutex_);
      if (pending_fd_ >= 0 && std::chrono::steady_clock::now() - pending_since_ > kAnswerWithin) {
        gate_->Answer(pending_fd_, true);
        pending_fd_ = -1;
      }
    }
  }

  std::unique_ptr<OpenEventGroup> gate_;     // guarded disks
  std::unique_ptr<OpenEventGroup> notices_;  // guarded folders
  std::mutex mutex_;                         // guards trusted_
  std::set<pid_t> trusted_;
  std::atomic<bool> done_{false};
  std::thread watchdog_;
  std::mutex pending_mutex_;  // guards the event being decided
  int pending_fd_ = -1;       // its file's number, which the answer names
  std::chrono::steady_clock::time_point pending_since_;
};

}  // namespace

std::unique_ptr<Guard> MakeOpenGuard(const GuardTargets& targets, std::string* error) {
  auto guard = std::make_unique<OpenGuard>();
  if (!guard->Setup(targets, error)) return nullptr;
  return guard;
}

}  // namespace zuvo::filter
