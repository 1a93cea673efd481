// How zuvofilter watches what it guards (open_guard.cc, over the open
// events of platform/open_events_linux.h). The kernel itself keeps the
// guarded folders unchanged (their immutable flags, see
// platform/guarded_files.h), so opens there need no verdict and are only
// reported; opens of the guarded disks wait for one.
//
// Threading: one thread (the service's loop) calls everything.
#ifndef ZUVO_PROTECT_FILTER_GUARD_H_
#define ZUVO_PROTECT_FILTER_GUARD_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/scoped_fd_linux.h"

namespace zuvo::filter {

// One operation to report. `process` is an open /proc/<pid> folder of the
// very process that acted, checked against the kernel's handle of it or
// taken while its operation waited, so a reused pid never stands in for it.
struct GuardReport {
  uint32_t code = 0;
  pid_t pid = 0;
  platform::ScopedFd process;
  std::string path;
};

class Guard {
 public:
  using Whitelisted = std::function<bool(const std::string& image)>;
  using Sink = std::function<void(GuardReport)>;

  virtual ~Guard() = default;
  // Called once by the process that serves (after going to the background):
  // trusts it and starts what runs beside the loop.
  virtual void Begin() = 0;
  // Descriptors that become readable when operations or reports wait.
  virtual std::vector<int> fds() const = 0;
  // Decides and reports what waits, without blocking.
  virtual void Serve(const Whitelisted& whitelisted, const Sink& sink) = 0;
  // The process `pid` is neither denied a disk nor reported from now on.
  virtual bool Trust(pid_t pid) = 0;
};

struct GuardTargets {
  std::vector<std::string> folders;  // each with the subfolders present now
  std::vector<std::string> disks;
};

std::unique_ptr<Guard> MakeOpenGuard(const GuardTargets& targets, std::string* error);

// The folders below `folder` (itself first), not following links, at most
// `limit`.
std::vector<std::string> FoldersBelow(const std::string& folder, size_t limit);

// Opens /proc/<pid> and keeps it only while `pidfd` (the kernel's handle of
// the process that acted) says that process still has that pid.
platform::ScopedFd OpenProcessOfPidfd(pid_t pid, int pidfd);
// Opens /proc/<pid> of the process thread `tid` belongs to.
platform::ScopedFd OpenProcessOfThread(pid_t tid, pid_t* pid);
// The image of an open /proc/<pid> folder; empty when gone.
std::string ImageOf(int process);

}  // namespace zuvo::filter

#endif  // ZUVO_PROTECT_FILTER_GUARD_H_
