#include "core/event_log.h"

#include <algorithm>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/clock.h"
#include "platform/caught.h"
#include "platform/crypto.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"

namespace zuvo {
namespace {

// An unset field becomes a JSON null instead of being left out, so entries made by Write share one
// set of keys.
template <typename T>
Json OrNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// The result follows the log's order, not that of `ids`; an empty list selects nothing, while no
// list selects everything. Entries from a loaded file may lack a text id, hence the checks before
// the lookup. Callers hold the mutex, as `entries` is the live deque.
Json ToArray(const std::deque<Json>& entries, const std::optional<std::vector<std::string>>& ids) {
  Json out = Json::array();
  if (!ids) {
    for (const Json& e : entries) out.push_back(e);
    return out;
  }
  std::unordered_set<std::string> wanted(ids->begin(), ids->end());
  for (const Json& e : entries) {
    if (e.contains("id") && e["id"].is_string() && wanted.count(e["id"].get<std::string>())) {
      out.push_back(e);
    }
  }
  return out;
}

bool WriteJsonFile(const std::string& path, const Json& value) {
  std::string folder = platform::NativePathRules::Parent(path);
  if (!folder.empty() && !platform::CreateDirectories(folder)) return false;
  return platform::WriteFileAtomic(path, DumpFile(value), nullptr,
                                   platform::FileAccess::kOwnerOnly);
}

}  // namespace

EventLog::EventLog(std::string file) : file_(std::move(file)), journal_(file_ + ".journal") {}

void EventLog::SetPagePush(PagePush push) {
  std::lock_guard lock(mutex_);
  push_ = std::move(push);
}

void EventLog::SetBlockNotify(BlockNotify notify) {
  std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

void EventLog::SetSystemSink(std::function<void(const Json& entry)> sink) {
  std::lock_guard lock(mutex_);
  system_sink_ = std::move(sink);
}

void EventLog::Write(std::string_view level, std::string_view action, const LogFields& f) {
  double now = NowSeconds();
  Json entry = {
      {"id", platform::RandomUuid4()},  {"timestamp", now},
      {"time_str", LocalTimeText(now)}, {"level", std::string(level)},
      {"action", std::string(action)},  {"detail", OrNull(f.detail)},
      {"code", OrNull(f.code)},         {"pid", OrNull(f.pid)},
      {"hash", OrNull(f.hash)},         {"source", OrNull(f.source)},
      {"target", OrNull(f.target)},     {"operate", OrNull(f.operate)},
      {"success", f.success},
  };
  // A block is told first: a page that hears of the entry and then asks
  // about it (the status view's last block) finds it noted.
  if (level == "BLOCK") {
    BlockNotify notify;
    {
      std::lock_guard lock(mutex_);
      notify = notify_;
    }
    if (notify) {
      try {
        notify(entry);
      } catch (...) {
        platform::ReportCaught("block_notify");
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    while (entries_.size() > kCap) entries_.pop_front();
    dirty_ = true;
    if (push_) push_(PageEvent{"updateLogs", Json::array({entry})});
  }
  std::function<void(const Json&)> sink;
  {
    std::lock_guard lock(mutex_);
    sink = system_sink_;
  }
  if (sink) {
    try {
      sink(entry);
    } catch (...) {
      platform::ReportCaught("system_log");
    }
  }
  if (level != "BLOCK" && level != "WARN") return;
  // On the disk before the caller goes on: a crash right after loses no
  // block or warning. Appended after the entry is listed and outside the
  // lock, so other writers and readers never wait for the disk: a flush
  // that drops the journal meanwhile took the listed entry with it into
  // Report.json, and the next start skips an entry it already holds.
  std::string line = DumpCompact(entry) + "\n";
  if (!platform::AppendFileDurable(journal_, line, nullptr, platform::FileAccess::kOwnerOnly)) {
    std::string folder = platform::NativePathRules::Parent(file_);
    if (!folder.empty() && platform::CreateDirectories(folder)) {
      platform::AppendFileDurable(journal_, line, nullptr, platform::FileAccess::kOwnerOnly);
    }
  }
}

void EventLog::Warn(std::string_view operation, const std::string& error, LogFields fields) {
  // Replaces any detail the caller set; `fields` is a copy, so the caller's own stays unchanged.
  fields.detail = error;
  fields.success = false;
  Write("WARN", operation, fields);
}

void EventLog::WarnCaught(std::string_view operation, LogFields fields) noexcept {
  try {
    Warn(operation, platform::CaughtText(), std::move(fields));
  } catch (...) {
    platform::ReportCaught(operation);  // the log itself failed: standard error
  }
}

void EventLog::Load() {
  std::string error;
  std::optional<std::string> kept;
  std::string keep_error;
  {
    std::lock_guard lock(mutex_);
    // Nothing else writes the file yet: what an interrupted flush left is stale.
    platform::RemoveStaleTemporaries(file_);
    if (!platform::PathExists(file_)) {
      // A run that crashed before its first flush: its journal is all there is.
      std::deque<Json> journaled;
      if (FoldJournalLocked(&journaled)) {
        for (Json& e : entries_) journaled.push_back(std::move(e));
        entries_ = std::move(journaled);
        if (WriteFileLocked()) DropJournalLocked();
      }
      return;
    }
    auto parsed = ReadJsonFile(file_, &error, kMaxFileBytes);
    if (parsed && !parsed->is_array()) {
      error = "Report.json is not a JSON array";
      parsed.reset();
    }
    std::deque<Json> loaded;
    if (parsed) {
      for (Json& e : *parsed) loaded.push_back(std::move(e));
      platform::RestrictToOwner(file_);
    } else {
      kept = KeepAside(file_, &keep_error);
    }
    // What the last run journaled after its last flush comes next, then the
    // entries made before the load (a warning about Config.json, say).
    bool folded = FoldJournalLocked(&loaded);
    for (Json& e : entries_) loaded.push_back(std::move(e));
    entries_ = std::move(loaded);
    if (folded && WriteFileLocked()) DropJournalLocked();
  }
  if (!error.empty()) {
    Warn("load_logs",
         error + (kept ? "; kept as " + *kept : "; it could not be kept aside: " + keep_error));
  }
}

// The caller holds the mutex.
bool EventLog::WriteFileLocked() const {
  return WriteJsonFile(file_, ToArray(entries_, std::nullopt));
}

void EventLog::DropJournalLocked() const {
  if (platform::PathExists(journal_)) platform::RemoveFile(journal_);
}

bool EventLog::FoldJournalLocked(std::deque<Json>* entries) const {
  std::optional<std::string> text = platform::ReadFileText(journal_);
  if (!text || text->empty()) return false;
  // Entries of this run written before the load are in the journal too.
  std::unordered_set<std::string> known;
  for (const std::deque<Json>* list : {static_cast<const std::deque<Json>*>(entries), &entries_}) {
    for (const Json& e : *list) {
      if (e.contains("id") && e["id"].is_string()) known.insert(e["id"].get<std::string>());
    }
  }
  bool added = false;
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) break;  // a line cut off by the crash
    Json entry = Json::parse(text->substr(at, end - at), nullptr, false);
    at = end + 1;
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
    if (known.insert(entry["id"].get<std::string>()).second) {
      entries->push_back(std::move(entry));
      added = true;
    }
  }
  return added;
}

bool EventLog::FlushIfDirty() {
  std::lock_guard lock(mutex_);
  if (!dirty_) return true;
  if (!WriteFileLocked()) return false;
  DropJournalLocked();
  dirty_ = false;
  return true;
}

void EventLog::RunFlushLoop(const StopSignal& stop, std::chrono::milliseconds period) {
  while (stop.SleepFor(period)) FlushIfDirty();
}

void EventLog::StartFlushing(std::chrono::milliseconds period) {
  // `period` is captured by value because the thread outlives this call.
  flusher_.Start([this, period](const StopSignal& stop) { RunFlushLoop(stop, period); });
}

void EventLog::StopFlushing() {
  flusher_.Stop();
}

Json EventLog::Entries() const {
  std::lock_guard lock(mutex_);
  return ToArray(entries_, std::nullopt);
}

size_t EventLog::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool EventLog::dirty() const {
  std::lock_guard lock(mutex_);
  return dirty_;
}

void EventLog::Clear(const std::optional<std::vector<std::string>>& ids) {
  std::lock_guard lock(mutex_);
  if (!ids) {
    entries_.clear();
  } else {
    std::unordered_set<std::string> drop(ids->begin(), ids->end());
    std::erase_if(entries_, [&](const Json& e) {
      return e.contains("id") && e["id"].is_string() && drop.count(e["id"].get<std::string>());
    });
  }
  // The journal goes too: what was cleared must not come back at the next
  // start.
  if (entries_.empty()) {
    if (platform::PathExists(file_)) platform::RemoveFile(file_);
    DropJournalLocked();
  } else if (WriteFileLocked()) {
    DropJournalLocked();
  }
}

bool EventLog::ExportTo(const std::string& path,
                        const std::optional<std::vector<std::string>>& ids) const {
  std::lock_guard lock(mutex_);
  return platform::WriteFileAtomic(path, DumpFile(ToArray(entries_, ids)));
}

}  // namespace zuvo
