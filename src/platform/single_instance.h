// One instance per log-on session, and the three commands a later instance
// sends to the running one.
//
// Windows: a named mutex, and WM_COPYDATA to the hidden top-level window
// titled after the program. Linux: a lock file in the user's runtime folder
// plays the mutex, and a Unix-domain socket beside it carries the same
// command number and payload bytes.
#ifndef ZUVO_PLATFORM_SINGLE_INSTANCE_H_
#define ZUVO_PLATFORM_SINGLE_INSTANCE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zuvo::platform {

class InstanceMutex {
 public:
  // Creates or opens the named mutex. `already_exists` is true exactly when
  // another process holds it. On Linux nothing, with `error` saying why, when
  // the instance folder is not this user's alone (owned by another user,
  // open to others, a link): the program must not start on it.
  static std::unique_ptr<InstanceMutex> Create(const std::string& name, bool* already_exists,
                                               std::string* error = nullptr);
  virtual ~InstanceMutex() = default;
};

// Receives commands in the running instance. The handler runs on the main
// loop's thread (Windows) or on the receiver's own thread (Linux); its answer
// is sent back to the sender.
using InstanceCommandHandler = std::function<void(uint64_t command, const std::string& payload)>;

// Stops receiving when destroyed (not from inside its own handler).
class InstanceReceiver {
 public:
  static std::unique_ptr<InstanceReceiver> Start(const std::string& title,
                                                 InstanceCommandHandler handler);
  virtual ~InstanceReceiver() = default;
};

// In a later instance: true when a running instance titled `title` is found.
bool FindInstance(const std::string& title);
// Sends one command; waits at most `timeout_ms` for the answer. Failures are
// the caller's to ignore.
bool SendInstanceCommand(const std::string& title, uint64_t command, const std::string& payload,
                         int timeout_ms);
void BringInstanceToFront(const std::string& title);

// Runs the main thread's loop until QuitMainLoop is called; a quit asked
// for before the loop starts ends it at once.
void RunMainLoop();
// Ends RunMainLoop; may be called from any thread.
void QuitMainLoop();

// The folder that holds the Linux lock and socket: $XDG_RUNTIME_DIR/zuvo, or
// without it zuvo-{uid} in $TMPDIR (else /tmp). It is made with mode 0700
// and used only while it is a real folder of this user's that no one else
// may enter; commands over its socket are taken only from this same user.
std::string InstanceRuntimeFolder();

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_SINGLE_INSTANCE_H_
