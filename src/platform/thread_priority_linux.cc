#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zuvo::platform {
namespace {

// A nice value of 10 weighs about a tenth of a normal thread's share; raising
// one's own nice value needs no privilege.
constexpr int kBackgroundNice = 10;

}  // namespace

bool LowerCurrentThreadPriority() {
  // On Linux the nice value belongs to each thread (task), not the process.
  auto tid = static_cast<id_t>(syscall(SYS_gettid));
  int current = getpriority(PRIO_PROCESS, tid);
  if (current >= kBackgroundNice) return true;
  return setpriority(PRIO_PROCESS, tid, kBackgroundNice) == 0;
}

}  // namespace zuvo::platform
