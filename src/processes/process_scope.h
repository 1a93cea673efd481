// Which processes a protection may act on. The product acts on every
// process; tests and benchmarks on shared machines narrow it to the
// processes they started themselves, so a fault can never freeze or end
// anything else.
#ifndef ZUVO_PROCESSES_PROCESS_SCOPE_H_
#define ZUVO_PROCESSES_PROCESS_SCOPE_H_

#include <cstdint>
#include <functional>

namespace zuvo {

// True for a process the protection may inspect, freeze and end. An empty
// scope means every process.
using ProcessScope = std::function<bool(uint32_t pid)>;

inline bool InScope(const ProcessScope& scope, uint32_t pid) {
  return !scope || scope(pid);
}

// The processes started by `root`, directly or through others; not `root`
// itself. A process whose parent has already ended is out of scope.
ProcessScope DescendantsOf(uint32_t root);

}  // namespace zuvo

#endif  // ZUVO_PROCESSES_PROCESS_SCOPE_H_
