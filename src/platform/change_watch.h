// Watching a folder tree for files that are created, changed or given a new
// name. Linux uses fanotify when the process may, else inotify; both mark
// each folder of the tree (not the file system it is on, so work elsewhere
// costs nothing) and mark new folders as they come; Windows uses ReadDirectoryChangesW over the
// subtree. Every source hands out the same records: the action numbered
// as FILE_NOTIFY_INFORMATION's and the name relative to the folder. A folder
// moved in comes as one record of its own name (what is inside it is for
// the reader to walk); the files of a folder made in the tree come each.
#ifndef ZUVO_PLATFORM_CHANGE_WATCH_H_
#define ZUVO_PLATFORM_CHANGE_WATCH_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::platform {

// FILE_ACTION_* values.
enum ChangeAction : uint32_t {
  kChangeAdded = 1,
  kChangeRemoved = 2,
  kChangeModified = 3,
  kChangeRenamedOld = 4,
  kChangeRenamedNew = 5,
};

struct ChangeRecord {
  uint32_t action = 0;
  std::string name;  // UTF-8, relative to the watched folder, native separators

  bool operator==(const ChangeRecord&) const = default;
};

// Names longer than this many UTF-16 units are cut to it.
inline constexpr size_t kMaxChangeNameUnits = 1024;

// Reads the FILE_NOTIFY_INFORMATION records packed in `data` (little-endian,
// UTF-16 names) and appends them to `out`. Every offset and length is
// checked against `size`: a record that would reach past it ends the walk,
// and false says the buffer was damaged (records before it are kept). A
// UTF-16 unit that pairs with nothing becomes U+FFFD.
bool ParseChangeRecords(const uint8_t* data, size_t size, std::vector<ChangeRecord>* out);

struct ChangeWatchOptions {
  // Linux: try fanotify first (it needs CAP_SYS_ADMIN); off forces inotify.
  bool allow_fanotify = true;
  // Linux: told of each folder the watch begins to watch (the tree's own at
  // Open, new ones as they are made or moved in), full path, on the thread
  // that opens or reads the watch. Folders on other file systems, and those
  // reached through links, are not watched.
  std::function<void(const std::string& folder)> on_folder;
};

class ChangeWatch {
 public:
  enum class Wait { kChanges, kOverflow, kClosed, kQuiet };
  // Next without a time limit.
  static constexpr std::chrono::milliseconds kForever{-1};

  // Watches `folder` and everything below it; nothing (with `error`) when
  // the watch cannot be set up.
  static std::unique_ptr<ChangeWatch> Open(const std::string& folder,
                                           const ChangeWatchOptions& options,
                                           std::string* error = nullptr);
  virtual ~ChangeWatch() = default;
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Blocks until changes come and appends them to `out` (kChanges), until
  // changes were lost because more came than the system could hold
  // (kOverflow: the watch must be opened again), until Close (kClosed), or
  // until `wait` passed without a change (kQuiet). Any other failure reads
  // as kOverflow: what changed is not known.
  virtual Wait Next(std::vector<ChangeRecord>* out, std::chrono::milliseconds wait) = 0;
  Wait Next(std::vector<ChangeRecord>* out) { return Next(out, kForever); }
  // From any thread: ends a pending Next at once, and every later one.
  virtual void Close() = 0;
  // "inotify", "fanotify" or "ReadDirectoryChangesW".
  virtual std::string source() const = 0;

 protected:
  ChangeWatch() = default;
};

// A file's last write time in nanoseconds on the file system's clock, and
// that clock's present time: what changed while changes were lost is found
// by comparing the two.
std::optional<int64_t> LastWriteNanos(std::string_view path);
int64_t FileClockNanos();

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_CHANGE_WATCH_H_
