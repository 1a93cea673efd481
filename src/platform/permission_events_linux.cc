#include "platform/permission_events.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {

struct PermissionEventAccess {
  static PermissionEvent Make() { return PermissionEvent(); }
  static void Fill(PermissionEvent& event, std::shared_ptr<void> core, uint64_t id, uint32_t pid,
                   PermissionKind kind, int fd, int pidfd,
                   std::chrono::steady_clock::time_point since) {
    event.core_ = std::move(core);
    event.id_ = id;
    event.pid_ = pid;
    event.kind_ = kind;
    event.fd_ = fd;
    event.pidfd_ = pidfd;
    event.since_ = since;
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// Listener descriptors a fatal signal must close first: the kernel allows a
// closed group's pending events, while a process dumping core with them
// pending can hang every exec on the machine (the core-dump helper's own).
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE,  SIGILL,
                                 SIGQUIT, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ};
constexpr size_t kSlots = 16;
// Each holds a descriptor plus one; zero is a free slot.
std::atomic<int> g_listener_fds[kSlots];
struct sigaction g_previous[NSIG];
std::once_flag g_handlers_once;

// Runs in a signal handler: plain close(2), which is async-signal-safe.
void CloseListeners() {
  for (auto& slot : g_listener_fds) {
    int fd = slot.exchange(0) - 1;
    if (fd >= 0) close(fd);
  }
}

void CloseListenersOnFatalSignal(int signal_number, siginfo_t* info, void* context) {
  // A handler that was there first may recover (a mapped read past a file's
  // end finds zeros and goes on): it is asked first, and the listeners stay
  // unless the signal is going to end the process after all.
  const struct sigaction& previous = g_previous[signal_number];
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) return;
  bool handled = true;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal_number, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != nullptr) {
    previous.sa_handler(signal_number);
  } else {
    handled = false;
  }
  if (handled) {
    // Still ours: the earlier handler dealt with it. Changed (to the
    // default, so a fault repeats and ends the process): close first.
    struct sigaction now {};
    sigaction(signal_number, nullptr, &now);
    if ((now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == CloseListenersOnFatalSignal) {
      return;
    }
    CloseListeners();
    return;
  }
  CloseListeners();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void InstallFatalSignalHandlers() {
  std::call_once(g_handlers_once, [] {
    for (int signal_number : kFatalSignals) {
      struct sigaction action {};
      action.sa_sigaction = CloseListenersOnFatalSignal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      sigaction(signal_number, &action, &g_previous[signal_number]);
    }
  });
}

int TakeSlot(int fd) {
  for (size_t i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (g_listener_fds[i].compare_exchange_strong(expected, fd + 1)) return static_cast<int>(i);
  }
  return -1;
}

uint64_t FanMask(uint32_t kinds) {
  uint64_t mask = 0;
  if (kinds & kPermissionOpenExec) mask |= FAN_OPEN_EXEC_PERM;
  if (kinds & kPermissionOpen) mask |= FAN_OPEN_PERM;
  if (kinds & kPermissionRead) mask |= FAN_ACCESS_PERM;
  return mask;
}

// A folder's inode mark covers the files directly in it as well.
uint64_t MarkMask(MarkTarget target, uint32_t kinds) {
  return FanMask(kinds) | (target == MarkTarget::kInode ? FAN_EVENT_ON_CHILD : 0);
}

unsigned TargetFlag(MarkTarget target) {
  switch (target) {
    case MarkTarget::kMount:
      return FAN_MARK_MOUNT;
    case MarkTarget::kFilesystem:
      return FAN_MARK_FILESYSTEM;
    case MarkTarget::kInode:
      return 0;
  }
  return 0;
}

int PidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

struct Core : std::enable_shared_from_this<Core> {
  PermissionListener::Options options;
  // Shared with the fatal-signal handler through its slot in
  // g_listener_fds: whichever takes it out of the slot closes it.
  int fan = -1;
  int slot = -1;
  ScopedFd wake;
  pid_t self = getpid();

  std::mutex mutex;
  std::condition_variable changed;
  struct Pending {
    ScopedFd fd;  // the kernel's descriptor for this event, closed once answered
    Clock::time_point since;
  };
  std::map<uint64_t, Pending> pending;  // by arrival
  uint64_t next_id = 1;
  bool stopping = false;
  bool closed = false;
  PermissionListener::Stats stats;

  std::thread reader;
  std::thread watchdog;
  // Until Start gives one, every event is allowed at once.
  std::shared_ptr<PermissionListener::Handler> handler;

  // Under `mutex`.
  void RespondLocked(ScopedFd fd, bool allow) {
    fanotify_response response{fd.get(), static_cast<__u32>(allow ? FAN_ALLOW : FAN_DENY)};
    if (!closed) {
      ssize_t n;
      do {
        n = write(fan, &response, sizeof response);
      } while (n < 0 && errno == EINTR);
    }
  }

  bool Answer(uint64_t id, bool allow) {
    std::lock_guard lock(mutex);
    auto it = pending.find(id);
    if (it == pending.end()) return false;
    RespondLocked(std::move(it->second.fd), allow);
    pending.erase(it);
    if (!allow) ++stats.denied;
    changed.notify_all();
    return true;
  }

  bool IsPending(uint64_t id) {
    std::lock_guard lock(mutex);
    return pending.count(id) != 0;
  }

  void ReadLoop() {
    alignas(fanotify_event_metadata) char buffer[16384];
    pollfd fds[2] = {{fan, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    for (;;) {
      int ready = poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN)) return;
      ssize_t n = read(fan, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (; FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) Dispatch(*event);
    }
  }

  void Dispatch(const fanotify_event_metadata& meta) {
    if (meta.fd < 0) return;  // an overflow notice carries no file and waits for nothing
    bool is_permission = (meta.mask & (FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM | FAN_ACCESS_PERM)) != 0;
    if (meta.vers != FANOTIFY_METADATA_VERSION || !is_permission ||
        static_cast<pid_t>(meta.pid) == self) {
      ScopedFd fd(meta.fd);
      std::lock_guard lock(mutex);
      if (is_permission) RespondLocked(std::move(fd), true);
      if (static_cast<pid_t>(meta.pid) == self) ++stats.own;
      return;
    }
    std::shared_ptr<PermissionListener::Handler> current;
    {
      std::lock_guard lock(mutex);
      current = handler;
      if (!current) {
        RespondLocked(ScopedFd(meta.fd), true);
        return;
      }
    }
    PermissionEvent event = MakeEvent(meta);
    if (event.fd() < 0) return;  // allowed already: nothing of it could be handed out
    try {
      (*current)(std::move(event));
    } catch (...) {
      // An event the handler did not keep is allowed by its destructor.
    }
  }

  PermissionEvent MakeEvent(const fanotify_event_metadata& meta);

  void WatchdogLoop() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (pending.empty()) {
        changed.wait(lock);
        continue;
      }
      Clock::time_point due = pending.begin()->second.since + options.answer_within;
      if (Clock::now() < due) {
        changed.wait_until(lock, due);
        continue;
      }
      // Oldest first: arrival order is the order of their deadlines.
      while (!pending.empty() &&
             pending.begin()->second.since + options.answer_within <= Clock::now()) {
        RespondLocked(std::move(pending.begin()->second.fd), true);
        pending.erase(pending.begin());
        ++stats.by_watchdog;
      }
    }
  }

  void Shutdown() {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      stopping = true;
      changed.notify_all();
    }
    uint64_t one = 1;
    if (write(wake.get(), &one, sizeof one) < 0) {
      // The reader then ends at the descriptor's close below.
    }
    if (reader.joinable()) reader.join();
    if (watchdog.joinable()) watchdog.join();
    std::lock_guard lock(mutex);
    for (auto& [id, entry] : pending) RespondLocked(std::move(entry.fd), true);
    pending.clear();
    closed = true;
    // The kernel allows anything still queued and drops every mark.
    ScopedFd(slot >= 0 ? g_listener_fds[slot].exchange(0) - 1 : fan).reset();
    wake.reset();
  }
};

PermissionEvent Core::MakeEvent(const fanotify_event_metadata& meta) {
  // Ours to read: a copy of the kernel's descriptor, so the answer (which
  // needs the kernel's own number) and the reading never share one.
  ScopedFd kernel_fd(meta.fd);
  ScopedFd copy(fcntl(meta.fd, F_DUPFD_CLOEXEC, 0));
  ScopedFd pidfd;
  if (copy && options.take_pidfd) pidfd.reset(PidfdOpen(static_cast<pid_t>(meta.pid)));
  PermissionEvent event = PermissionEventAccess::Make();
  std::lock_guard lock(mutex);
  if (!copy) {
    RespondLocked(std::move(kernel_fd), true);
    return event;
  }
  uint64_t id = next_id++;
  Clock::time_point now = Clock::now();
  bool was_empty = pending.empty();
  pending[id] = Pending{std::move(kernel_fd), now};
  if (was_empty) changed.notify_all();
  ++stats.events;
  PermissionEventAccess::Fill(event, shared_from_this(), id, static_cast<uint32_t>(meta.pid),
                              (meta.mask & FAN_OPEN_EXEC_PERM) ? kPermissionOpenExec
                              : (meta.mask & FAN_ACCESS_PERM)  ? kPermissionRead
                                                               : kPermissionOpen,
                              copy.release(), pidfd.release(), now);
  return event;
}

}  // namespace

PermissionEvent::PermissionEvent(PermissionEvent&& other) noexcept {
  *this = std::move(other);
}

PermissionEvent& PermissionEvent::operator=(PermissionEvent&& other) noexcept {
  if (this != &other) {
    Release();
    core_ = std::move(other.core_);
    id_ = other.id_;
    pid_ = other.pid_;
    kind_ = other.kind_;
    fd_ = std::exchange(other.fd_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    since_ = other.since_;
    other.id_ = 0;
  }
  return *this;
}

PermissionEvent::~PermissionEvent() {
  Release();
}

// The event owns both descriptors; its portable header holds the numbers.
void PermissionEvent::Release() {
  if (core_ && id_) Answer(true);
  if (fd_ >= 0) close(fd_);
  if (pidfd_ >= 0) close(pidfd_);
  fd_ = pidfd_ = -1;
  core_.reset();
  id_ = 0;
}

bool PermissionEvent::Answer(bool allow) {
  if (!core_ || !id_) return false;
  return static_cast<Core*>(core_.get())->Answer(id_, allow);
}

bool PermissionEvent::Allow() {
  return Answer(true);
}

bool PermissionEvent::Deny() {
  return Answer(false);
}

bool PermissionEvent::answered() const {
  return !core_ || !id_ || !static_cast<Core*>(core_.get())->IsPending(id_);
}

std::string PermissionEvent::ReopenPath() const {
  return fd_ < 0 ? std::string() : "/proc/self/fd/" + std::to_string(fd_);
}

std::string PermissionEvent::Path() const {
  if (fd_ < 0) return {};
  char target[PATH_MAX];
  ssize_t n = readlink(ReopenPath().c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::optional<uint64_t> PermissionEvent::FileSize() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<PermissionEvent::FileId> PermissionEvent::Identity() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<std::string> PermissionEvent::ReadHead(size_t n) const {
  if (fd_ < 0) return std::nullopt;
  std::string head(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd_, head.data() + got, n - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  head.resize(got);
  return head;
}

bool PermissionEvent::EndProcess() const {
  return pidfd_ >= 0 && syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0;
}

std::chrono::steady_clock::duration PermissionEvent::Waited() const {
  return Clock::now() - since_;
}

bool PermissionEvent::IgnoreUntilModified(uint32_t kinds, std::string* error) {
  if (!core_ || fd_ < 0) {
    if (error) *error = "no file";
    return false;
  }
  Core& core = *static_cast<Core*>(core_.get());
  std::lock_guard lock(core.mutex);
  if (core.closed) {
    if (error) *error = "the listener is closed";
    return false;
  }
  // An inode mark through our copy of the file; without
  // FAN_MARK_IGNORED_SURV_MODIFY the kernel clears it at the next change.
  if (fanotify_mark(core.fan, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, FanMask(kinds), fd_, nullptr) !=
      0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  return true;
}

std::vector<std::string> ProgramFileSystems() {
  // Block-device, network and memory file systems; everything else in
  // mountinfo is a view of the kernel and holds no programs.
  static const std::set<std::string> kTypes = {
      "ext2", "ext3",  "ext4", "xfs",   "btrfs",   "f2fs",     "jfs",  "reiserfs",
      "vfat", "exfat", "ntfs", "ntfs3", "fuseblk", "zfs",      "nfs",  "nfs4",
      "cifs", "smb3",  "9p",   "tmpfs", "overlay", "squashfs", "erofs"};
  std::vector<std::string> points;
  std::set<std::string> devices;  // one mark per file system
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options... - type source super-options
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type;
    tail >> type;
    if (!kTypes.count(type) || !devices.insert(device).second) continue;
    // Octal escapes stand for spaces and the like in mount points.
    std::string decoded;
    for (size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += point[i];
      }
    }
    points.push_back(decoded);
  }
  return points;
}

PermissionListener::PermissionListener(std::shared_ptr<void> core) : core_(std::move(core)) {}

std::unique_ptr<PermissionListener> PermissionListener::Open(const Options& options,
                                                             std::string* error) {
  ScopedFd fan(fanotify_init(
      FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE | FAN_UNLIMITED_MARKS,
      O_RDONLY | O_LARGEFILE | O_CLOEXEC));
  if (!fan) {
    if (error) {
      *error = errno == EPERM
                   ? "permission events need administrator rights (fanotify)"
                   : std::string("no permission events (fanotify): ") + std::strerror(errno);
    }
    return nullptr;
  }
  ScopedFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  InstallFatalSignalHandlers();
  auto core = std::make_shared<Core>();
  core->options = options;
  core->wake = std::move(wake);
  core->slot = TakeSlot(fan.get());
  core->fan = fan.release();  // closed by Shutdown, or by the signal handler
  // The threads run from here: a mark set before Start must not leave opens
  // waiting on nobody.
  core->watchdog = std::thread([raw = core.get()] { raw->WatchdogLoop(); });
  core->reader = std::thread([raw = core.get()] { raw->ReadLoop(); });
  return std::unique_ptr<PermissionListener>(new PermissionListener(core));
}

PermissionListener::~PermissionListener() {
  Shutdown();
}

bool PermissionListener::Mark(const std::string& path, MarkTarget target, uint32_t kinds,
                              std::string* error) {
  Core& core = *static_cast<Core*>(core_.get());
  std::lock_guard lock(core.mutex);
  if (core.closed || fanotify_mark(core.fan, FAN_MARK_ADD | TargetFlag(target),
                                   MarkMask(target, kinds), AT_FDCWD, path.c_str()) != 0) {
    if (error) *error = core.closed ? "the listener is closed" : std::strerror(errno);
    return false;
  }
  return true;
}

bool PermissionListener::Unmark(const std::string& path, MarkTarget target, uint32_t kinds,
                                std::string* error) {
  Core& core = *static_cast<Core*>(core_.get());
  std::lock_guard lock(core.mutex);
  if (core.closed || fanotify_mark(core.fan, FAN_MARK_REMOVE | TargetFlag(target),
                                   MarkMask(target, kinds), AT_FDCWD, path.c_str()) != 0) {
    if (error) *error = core.closed ? "the listener is closed" : std::strerror(errno);
    return false;
  }
  return true;
}

void PermissionListener::Start(Handler handler) {
  Core& core = *static_cast<Core*>(core_.get());
  std::lock_guard lock(core.mutex);
  if (core.closed || core.handler) return;
  core.handler = std::make_shared<Handler>(std::move(handler));
}

void PermissionListener::Shutdown() {
  static_cast<Core*>(core_.get())->Shutdown();
}

PermissionListener::Stats PermissionListener::stats() const {
  Core& core = *static_cast<Core*>(core_.get());
  std::lock_guard lock(core.mutex);
  return core.stats;
}

}  // namespace zuvo::platform
