// The junk cleaner: lists the throw-away files of the temporary folders,
// the update or package download cache, old system logs and the recycle
// bin, and deletes those the user chose (or all of them). It never follows
// a link, never deletes one of the folders it lists from, and deletes
// nothing that is not below them.
//
// Other users may change these folders while the cleaner, perhaps as root,
// works in them: every deletion goes by folder handle (platform/directory.h),
// each folder below a junk folder opened without following a link, and a
// chosen file is deleted only while it is the file the last listing found
// (device and inode).
//
// Threading: calls may run side by side; the last listing is guarded by the
// cleaner's own lock.
#ifndef ZUVO_TOOLS_JUNK_CLEANER_H_
#define ZUVO_TOOLS_JUNK_CLEANER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_log.h"
#include "core/json.h"
#include "core/page_event.h"
#include "platform/file_identity.h"
#include "platform/system_tools.h"

namespace zuvo::tools {

inline constexpr char kRecycleBin[] = "Recycle Bin";

// System files that are never junk, wherever they lie (letter case ignored).
bool HasKeptSuffix(std::string_view path);

// What kind of junk an item is, as the page groups it: "temp" (the
// temporary folders), "cache" (downloaded packages or updates), "logs" (old
// logs) or "trash" (the recycle bin).
struct JunkItem {
  std::string path;  // a file, or kRecycleBin
  int64_t size = 0;
  std::optional<platform::FileIdentity> identity;  // of the file when it was listed
  std::string category;
};
void to_json(Json& j, const JunkItem& item);

class JunkCleaner {
 public:
  struct Deps {
    EventLog& log;
    std::string path_temp;    // the user's temporary folder
    std::string path_system;  // the system folder
    // The system's by default; tests put stand-ins here.
    std::function<int64_t()> recycle_bin_size = platform::RecycleBinSize;
    std::function<bool()> empty_recycle_bin = platform::EmptyRecycleBin;
    std::function<std::vector<platform::EventLogFile>(const std::string&)> event_logs =
        platform::ClearableEventLogs;
    std::function<bool(const std::string&)> clear_event_log = platform::ClearEventLog;
    // Items found while a listing runs reach the page in batches here.
    PageLink page;
  };

  // Hook that gets each batch of found items while a listing runs.
  static constexpr char kProgressHook[] = "addJunkItems";

  explicit JunkCleaner(Deps deps);
  JunkCleaner(const JunkCleaner&) = delete;
  JunkCleaner& operator=(const JunkCleaner&) = delete;

  // Every junk item with its size: the junk folders' files, the old logs,
  // then the recycle bin when it holds anything.
  std::vector<JunkItem> scan_system_junk();
  // Deletes the listed paths (page form accepted), or everything when there
  // is no list; gives the bytes freed. A path that is not a junk item of the
  // last listing (one below a link among them, or a file that replaced the
  // listed one since) is refused.
  int64_t clean_system_junk(const std::optional<std::vector<std::string>>& paths);

  std::vector<std::string> get_junk_dirs() const;
  // The old log files, one at a time.
  void yield_log_files(const std::function<void(const std::string&)>& each) const;
  // Bytes deleted below `folder`; the folder itself stays.
  int64_t traverse_delete(const std::string& folder) const;
  // True when `path` is a file this cleaner lists: below a junk folder with
  // no link on the way, or an old log, and without a kept suffix.
  bool IsJunkPath(const std::string& path) const;

 private:
  int64_t EmptyBin() const;
  int64_t CleanAll() const;
  int64_t CleanListed(const std::vector<std::string>& paths) const;

  // The junk folder (or log folder) that `path` lies below, if any.
  std::optional<std::string> RootOf(const std::string& path) const;
  int64_t DeleteListed(const std::string& path) const;

  const Deps deps_;
  mutable std::mutex listed_mutex_;
  // The last listing's files by comparison form.
  std::map<std::string, platform::FileIdentity> listed_;
};

}  // namespace zuvo::tools

#endif  // ZUVO_TOOLS_JUNK_CLEANER_H_
