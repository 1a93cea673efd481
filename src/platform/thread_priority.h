// Scheduling priority of the calling thread.
#ifndef ZUVO_PLATFORM_THREAD_PRIORITY_H_
#define ZUVO_PLATFORM_THREAD_PRIORITY_H_

namespace zuvo::platform {

// Marks the calling thread as background work: while the user's own programs
// keep every core busy, it gets a small share of them instead of an equal
// one, and catches up when they leave room. Best effort; false when the
// system refused.
bool LowerCurrentThreadPriority();

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_THREAD_PRIORITY_H_
