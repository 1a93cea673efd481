#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zuvo::platform {

void KeepHeapForBatchWork() {
  constexpr size_t kMiB = size_t{1} << 20;
  constexpr uintptr_t kHugePage = 2 * kMiB;
  // Blocks up to 32 MiB (read buffers, a large file's per-chunk counts) come
  // from the heap: glibc would map each such block on its own, fault it in
  // page by page and unmap it on free.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(32 * kMiB));
  // What is freed at the top of the heap stays there.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(256 * kMiB));
  // The heap grows 64 MiB at a time, so that one region covers what a scan
  // needs; grow it now and ask for huge pages behind it. The memory is
  // taken only as it is touched.
  mallopt(M_TOP_PAD, static_cast<int>(64 * kMiB));
  auto before = reinterpret_cast<uintptr_t>(sbrk(0));
  // (Through a volatile pointer: the compiler may drop a block nobody uses.)
  void* volatile block = std::malloc(kMiB);
  std::free(block);
  auto after = reinterpret_cast<uintptr_t>(sbrk(0));
  uintptr_t start = (before + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = after & ~(kHugePage - 1);
  // Only advice: where the kernel has no huge pages to give, or the heap is
  // not where the break is, pages stay as they were.
  if (after != static_cast<uintptr_t>(-1) && end > start) {
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
}

}  // namespace zuvo::platform
