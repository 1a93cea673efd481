// How the process's heap trades memory for speed.
#ifndef ZUVO_PLATFORM_HEAP_H_
#define ZUVO_PLATFORM_HEAP_H_

namespace zuvo::platform {

// For a process that works through many files one after another and then
// exits (the command-line scanner). The heap keeps what a file freed for the
// next one instead of handing it back to the system and taking it again,
// and is backed by huge pages where the system grants them on request: each
// page taken costs a page fault, and under some hypervisors a fault costs as
// much as copying tens of kilobytes. Call it first thing in main, before other threads
// start; a long-running process should not, as its heap then stays at its
// peak.
void KeepHeapForBatchWork();

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_HEAP_H_
