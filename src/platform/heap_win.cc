#include "platform/heap.h"

namespace zuvo::platform {

// The Windows heap keeps freed blocks for reuse and does not fault each page
// of a large block in on its own: nothing to tune.
void KeepHeapForBatchWork() {}

}  // namespace zuvo::platform
