// The kernel asks us before a file is opened or executed: Linux fanotify
// permission events (FAN_OPEN_EXEC_PERM, FAN_OPEN_PERM), as root. Each event
// names the waiting process and carries the file opened for reading; the
// caller answers allow or deny. Every event is answered: by the caller, by a
// watchdog that allows what is left unanswered past the allowed wait, by the
// destructor of an event that was dropped, and by the kernel itself once the
// descriptor is closed (which happens before any fatal signal takes the
// process down, so a crash never leaves the machine waiting on us).
//
// Clean verdicts may be kept in the kernel as ignore marks on the file's
// inode; any modification of the file clears them, so the next open or exec
// asks again. Windows has no such interface here: Open says so.
//
// Threading: one reading thread calls the handler for each event in order;
// the handler must not block (hand the event to a pool). Events may be
// answered, and Mark/Unmark/Ignore called, from any thread. The watchdog
// runs on a thread of its own. Our own process's events are allowed at
// once, never handed out, so judging a file never waits on itself.
#ifndef ZUVO_PLATFORM_PERMISSION_EVENTS_H_
#define ZUVO_PLATFORM_PERMISSION_EVENTS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::platform {

// What is asked: bits, to mark for both at once.
enum PermissionKind : uint32_t {
  kPermissionOpenExec = 1,  // a program or library opened to run (execve, uselib, mmap PROT_EXEC)
  kPermissionOpen = 2,      // any open
  // A read of the content (read, pread, sendfile and the like; not pages
  // of a memory map): a writer is never asked, only a reader.
  kPermissionRead = 4,
};

// What one mark covers.
enum class MarkTarget {
  kMount,       // the mount the path lies on
  kFilesystem,  // the whole file system the path lies on, every mount of it
  kInode,       // the file or folder itself (a folder: its direct children too)
};

class PermissionListener;
struct PermissionEventAccess;  // the platform side's way in

// One open or exec the kernel holds until it is answered. Move-only; an
// event destroyed unanswered is allowed.
class PermissionEvent {
 public:
  PermissionEvent(PermissionEvent&&) noexcept;
  PermissionEvent& operator=(PermissionEvent&&) noexcept;
  ~PermissionEvent();

  uint32_t pid() const { return pid_; }  // the process that waits (its thread group)
  PermissionKind kind() const { return kind_; }
  // The file, opened for reading by the kernel; ours to read, valid for
  // the event's life. The same file as the one asked for, whatever its
  // path does meanwhile.
  int fd() const { return fd_; }
  // A pidfd of the waiting process, taken before it could go on, when the
  // listener was opened with `take_pidfd`; -1 otherwise or on failure.
  // Stays valid for the event's life: a later verdict can end that very
  // process, never another that reuses its id.
  int pidfd() const { return pidfd_; }
  // The file's path as the kernel names it now (readlink of the fd): may
  // end in " (deleted)"; empty when unknown.
  std::string Path() const;
  // A path through which this very file can be opened again by this
  // process (/proc/self/fd/N), while the event lives.
  std::string ReopenPath() const;
  // The file's size (nothing unless it is a regular file) and its first `n`
  // bytes (fewer when it is shorter), read through the event's descriptor;
  // nothing when it cannot be read.
  std::optional<uint64_t> FileSize() const;
  // The file's identity (device and inode numbers), the same for every
  // event on it.
  struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FileId&) const = default;
  };
  std::optional<FileId> Identity() const;
  std::optional<std::string> ReadHead(size_t n) const;
  // Ends the process through its pidfd (SIGKILL): for a verdict that came
  // after the process was let go. False without a pidfd or when it failed.
  bool EndProcess() const;
  // How long the kernel has held the process so far.
  std::chrono::steady_clock::duration Waited() const;

  // Gives the kernel its answer. False when the event had already been
  // answered (by the watchdog, or before) and this answer was not given.
  bool Allow();
  bool Deny();
  bool answered() const;
  // Keeps this file's later opens of `kinds` from being asked until it is
  // modified (an ignore mark). Works also after the answer.
  bool IgnoreUntilModified(uint32_t kinds, std::string* error = nullptr);

 private:
  friend struct PermissionEventAccess;
  PermissionEvent() = default;
  bool Answer(bool allow);
  void Release();

  std::shared_ptr<void> core_;  // the listener's shared state
  uint64_t id_ = 0;
  uint32_t pid_ = 0;
  PermissionKind kind_ = kPermissionOpen;
  int fd_ = -1;
  int pidfd_ = -1;
  std::chrono::steady_clock::time_point since_;
};

// The mount points of the local and memory-backed file systems that can
// hold programs, one per file system (for kFilesystem marks); pseudo file
// systems (proc, sysfs, cgroup, devices...) are left out.
std::vector<std::string> ProgramFileSystems();

class PermissionListener {
 public:
  struct Options {
    // Events unanswered this long are allowed by the watchdog.
    std::chrono::milliseconds answer_within = std::chrono::seconds(1);
    bool take_pidfd = false;
  };
  using Handler = std::function<void(PermissionEvent)>;

  // Sets up the kernel's side (fanotify_init); nothing with `error` when the
  // system gives no permission events to us (not root, no kernel support,
  // another system). Events before Start are allowed at once.
  static std::unique_ptr<PermissionListener> Open(const Options& options,
                                                  std::string* error = nullptr);
  // Closes the descriptor: every pending event is allowed and every mark
  // goes; no handler call comes after it returns.
  ~PermissionListener();
  PermissionListener(const PermissionListener&) = delete;
  PermissionListener& operator=(const PermissionListener&) = delete;

  // Asks for `kinds` (PermissionKind bits) on what `path` names. A path
  // that does not exist is an error.
  bool Mark(const std::string& path, MarkTarget target, uint32_t kinds,
            std::string* error = nullptr);
  bool Unmark(const std::string& path, MarkTarget target, uint32_t kinds,
              std::string* error = nullptr);

  // `handler` gets every event from here on (except our own process's).
  // Once only.
  void Start(Handler handler);
  // Ends the threads, allows what is pending and closes the descriptor;
  // the destructor does it too.
  void Shutdown();

  // Counters since Open, for the status view and tests.
  struct Stats {
    uint64_t events = 0;       // handed to the handler
    uint64_t own = 0;          // our own process's, allowed at once
    uint64_t by_watchdog = 0;  // allowed because no answer came in time
    uint64_t denied = 0;
  };
  Stats stats() const;

 private:
  explicit PermissionListener(std::shared_ptr<void> core);
  std::shared_ptr<void> core_;
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_PERMISSION_EVENTS_H_
