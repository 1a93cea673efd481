// Linux only: opens of chosen files as fanotify reports them, for the file
// filter service. A notice group reports opens after the fact, each with
// the kernel's pidfd of the opener; a gate group holds each open until it
// is answered, and names the opening thread, whose system call is still
// readable while it waits.
//
// Threading: one thread reads and marks; Answer may come from any thread
// (each answer is one write to the group).
#ifndef ZUVO_PLATFORM_OPEN_EVENTS_LINUX_H_
#define ZUVO_PLATFORM_OPEN_EVENTS_LINUX_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {

struct OpenEvent {
  // The kernel's descriptor of the opened file. A gate's answer names it by
  // its number, so it stays open until the event is answered.
  ScopedFd file;
  pid_t pid = 0;   // notices: the process; gate: the thread that opened
  ScopedFd pidfd;  // notices only: invalid when the opener was already gone
};

class OpenEventGroup {
 public:
  enum class Kind {
    kNotices,  // marks a folder: opens of the files directly in it
    kGate,     // marks a file: every open of it waits for Answer
  };

  // Needs CAP_SYS_ADMIN; null with `error` set otherwise.
  static std::unique_ptr<OpenEventGroup> Open(Kind kind, std::string* error);
  // Closing the group lets the kernel allow whatever still waits and drops
  // every mark.
  ~OpenEventGroup() = default;
  OpenEventGroup(const OpenEventGroup&) = delete;
  OpenEventGroup& operator=(const OpenEventGroup&) = delete;

  bool Mark(const std::string& path, std::string* error);
  // Readable when events wait.
  int fd() const { return fd_.get(); }
  // One read of what has arrived, without blocking; false when nothing had.
  // Events without a file (a queue overflow notice) are left out.
  bool Read(std::vector<OpenEvent>* events);
  // Gate only: lets the open whose file descriptor is `file` go on or fails
  // it with EPERM.
  bool Answer(int file, bool allow);

 private:
  OpenEventGroup(Kind kind, ScopedFd fd) : kind_(kind), fd_(std::move(fd)) {}

  const Kind kind_;
  const ScopedFd fd_;
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_OPEN_EVENTS_LINUX_H_
