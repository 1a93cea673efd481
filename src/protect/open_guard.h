// The file protection's hold on reads and runs (Linux, as root): each folder
// of the profile is marked for the kernel's permission events, so a file
// read or run there waits for its verdict when it has none since its last
// change. A new file closed a moment ago, a hard link made into the
// profile, a file made with O_TMPFILE and linked in, one still held open by
// its writer: each is judged when its content is first read or run, before
// the reader gets a byte. Writers are never held (an unpacked archive costs
// one event per file only where something reads it). A clean verdict is
// kept in the kernel (an ignore mark the next change clears), so later reads
// of an unchanged file cost nothing; a detection denies the read or exec
// ("Operation not permitted") and hands the file on to be quarantined. An
// error allows it and keeps nothing: the next read asks again. Pages of a
// memory map are not reads the kernel asks about here (a run is).
// Every event is answered within the listener's allowed wait (its watchdog
// allows a late one; the verdict still quarantines).
//
// Threading: the listener's thread hands each event to this guard's own
// pool, which judges; Watch may be called from any thread. Destruction
// closes the listener (every pending open is allowed, every mark goes) and
// then waits for the pool.
#ifndef ZUVO_PROTECT_OPEN_GUARD_H_
#define ZUVO_PROTECT_OPEN_GUARD_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/worker_pool.h"
#include "engine/verdict.h"
#include "platform/permission_events.h"

namespace zuvo::protect {

class OpenGuard {
 public:
  struct Deps {
    // Whether the file at `path` (as the kernel names it now) is judged at
    // all: the whitelist, extension and temporary-folder rules.
    std::function<bool(const std::string& path)> qualifies;
    // Judges the very file through `reopen_path`, a name that reaches it
    // whatever its path does meanwhile.
    std::function<engine::Verdict(const std::string& reopen_path)> judge;
    // A denied open's file, by its path now: to be quarantined.
    std::function<void(const std::string& path)> detected;
  };

  // Nothing, with the reason, where the kernel gives this process no
  // permission events (not root, no support, Windows).
  static std::unique_ptr<OpenGuard> Open(Deps deps, std::string* error = nullptr);
  ~OpenGuard();
  OpenGuard(const OpenGuard&) = delete;
  OpenGuard& operator=(const OpenGuard&) = delete;

  // Holds the opens and runs of the files directly in `folder`.
  bool Watch(const std::string& folder, std::string* error = nullptr);

  struct Stats {
    uint64_t judged = 0;
    uint64_t denied = 0;
    uint64_t late = 0;  // answered by the watchdog before the verdict came
  };
  Stats stats() const;

 private:
  using Key = std::pair<uint64_t, uint64_t>;  // device and inode
  using Held = std::shared_ptr<platform::PermissionEvent>;

  OpenGuard(Deps deps, std::unique_ptr<platform::PermissionListener> listener);
  // On the listener's thread: answers what needs no verdict, else queues.
  void Take(platform::PermissionEvent event);
  // On the pool: one verdict for the file, then every event waiting on it.
  void Decide(const Key& key, platform::PermissionEvent& first);

  const Deps deps_;
  // Events by the file they wait on: a file asked for again while its
  // verdict is under way waits for that verdict, not for a second one.
  std::mutex mutex_;
  std::map<Key, std::vector<Held>> waiting_;
  WorkerPool pool_;
  std::unique_ptr<platform::PermissionListener> listener_;
  std::atomic<uint64_t> judged_ = 0, denied_ = 0, late_ = 0;
};

}  // namespace zuvo::protect

#endif  // ZUVO_PROTECT_OPEN_GUARD_H_
