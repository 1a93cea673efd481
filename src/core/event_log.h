// The event log: the newest 1000 entries in memory, written to Report.json by
// a flush thread at most every 5 seconds, and pushed to the page as written.
// BLOCK and WARN entries reach the disk before Write returns: each is
// appended to a journal beside the file ("Report.json.journal") and flushed,
// the journal is emptied once Report.json holds them, and a start after a
// crash folds what it still holds into the file.
#ifndef ZUVO_CORE_EVENT_LOG_H_
#define ZUVO_CORE_EVENT_LOG_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/page_event.h"
#include "core/worker_pool.h"

namespace zuvo {

// The optional fields of an entry.
struct LogFields {
  std::optional<std::string> detail;
  std::optional<int64_t> code;
  std::optional<int64_t> pid;
  std::optional<std::string> hash;
  std::optional<std::string> source;
  std::optional<std::string> target;
  std::optional<bool> operate;
  bool success = true;
};

class EventLog {
 public:
  static constexpr size_t kCap = 1000;
  // The largest Report.json that is loaded.
  static constexpr size_t kMaxFileBytes = 16u << 20;

  // Gets each new entry's page event; set once the main window exists.
  using PagePush = std::function<void(PageEvent event)>;
  // Raised for every "BLOCK" entry, outside the lock and before the entry
  // is kept and pushed to the page.
  using BlockNotify = std::function<void(const Json& entry)>;

  explicit EventLog(std::string file);
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  void SetPagePush(PagePush push);
  void SetBlockNotify(BlockNotify notify);
  // Gets every entry once it is kept, outside the log's lock (the system's
  // log); it must not block or write to this log.
  void SetSystemSink(std::function<void(const Json& entry)> sink);

  void Write(std::string_view level, std::string_view action, const LogFields& fields = {});
  // A failure of an operation: "WARN", the operation's name, the error text.
  void Warn(std::string_view operation, const std::string& error, LogFields fields = {});
  // The same for the exception being handled (platform::CaughtText); only
  // inside a catch block, and never throws: for catches that go on.
  void WarnCaught(std::string_view operation, LogFields fields = {}) noexcept;

  // Puts Report.json's entries (no cap applied) ahead of those written
  // before the load. An unreadable file (broken, too big, too deep) is kept
  // aside as "Report.json.corrupt-<time>" with a "load_logs" warning.
  void Load();
  // One pass of the flush thread: writes the list when dirty. Gives false
  // when a write failed (the flag stays set for the next pass).
  bool FlushIfDirty();
  // The flush thread's loop: a pass every `period` until `stop` is asked for.
  void RunFlushLoop(const StopSignal& stop,
                    std::chrono::milliseconds period = std::chrono::seconds(5));
  // Runs the loop on a thread of the log's own, until StopFlushing (or the
  // log's end).
  void StartFlushing(std::chrono::milliseconds period = std::chrono::seconds(5));
  void StopFlushing();

  Json Entries() const;
  size_t size() const;
  bool dirty() const;
  // Without ids everything goes; the file is rewritten or deleted at once.
  void Clear(const std::optional<std::vector<std::string>>& ids);
  // Writes all entries, or those whose id is listed, to `path`.
  bool ExportTo(const std::string& path, const std::optional<std::vector<std::string>>& ids) const;

  const std::string& file() const { return file_; }

 private:
  bool WriteFileLocked() const;
  // Report.json was written with every entry: the journal is not needed.
  void DropJournalLocked() const;
  // Adds the journal's entries that neither `entries` nor the list holds
  // yet; true when it added any.
  bool FoldJournalLocked(std::deque<Json>* entries) const;

  // Taken only inside these methods; the page push and the block notice
  // never call back into the log.
  mutable std::mutex mutex_;
  const std::string file_;
  const std::string journal_;
  std::deque<Json> entries_;
  bool dirty_ = false;
  PagePush push_;
  BlockNotify notify_;
  std::function<void(const Json& entry)> system_sink_;
  ThreadGroup flusher_;  // last: its thread uses the members above
};

}  // namespace zuvo

#endif  // ZUVO_CORE_EVENT_LOG_H_
