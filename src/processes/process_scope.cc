#include "processes/process_scope.h"

#include "platform/process.h"

namespace zuvo {

ProcessScope DescendantsOf(uint32_t root) {
  return [root](uint32_t pid) {
    // Parent chains are short; the bound only guards against a cycle made
    // by id reuse between two reads.
    for (int depth = 0; depth < 64 && pid != 0; ++depth) {
      std::optional<uint32_t> parent = platform::ParentProcessId(pid);
      if (!parent || *parent == pid) return false;
      if (*parent == root) return true;
      pid = *parent;
    }
    return false;
  };
}

}  // namespace zuvo
