#include "scan/cloud_check_queue.h"

#include "core/paths.h"
#include "platform/caught.h"
#include "platform/filesystem.h"

namespace zuvo {
namespace {

// The API key must never reach the log, whatever an error text quotes.
std::string WithoutSecret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "****");
  }
  return text;
}

}  // namespace

CloudCheckQueue::CloudCheckQueue(Deps deps) : deps_(deps) {}

CloudCheckQueue::~CloudCheckQueue() {
  Stop();
}

void CloudCheckQueue::Stop() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_ready_.notify_all();
  stop_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

void CloudCheckQueue::StartWorkers(int count) {
  for (int i = 0; i < count; ++i) workers_.emplace_back([this] { cloud_worker(); });
}

void CloudCheckQueue::cloud_check(const std::string& path) {
  try {
    auto normalised = NormPath(path, /*must_exist=*/true);
    if (!normalised) return;
    std::string key = ComparisonForm(*normalised);
    {
      std::lock_guard lock(pending_mutex_);
      if (!cloud_pending_.insert(key).second) return;
    }
    {
      std::lock_guard lock(queue_mutex_);
      cloud_queue_.emplace_back(std::move(*normalised), std::move(key));
      ++offered_;
      ++unfinished_;
    }
    queue_ready_.notify_one();
  } catch (...) {
    // An offer never fails the scan or protection that made it.
    deps_.log.WarnCaught("cloud_check", {.source = path});
  }
}

void CloudCheckQueue::cloud_worker() {
  for (;;) {
    uint64_t offered = 0;  // files offered before the switch is read below
    {
      std::unique_lock lock(queue_mutex_);
      queue_ready_.wait(lock, [this] { return stopping_ || !cloud_queue_.empty(); });
      if (stopping_) return;
      offered = offered_;
    }
    bool on = true;
    try {
      on = CloudChecksOn();
    } catch (...) {
      deps_.log.WarnCaught("cloud_worker");
    }
    if (!on) {
      if (!DropWhileOff(offered)) return;
      continue;
    }
    Item item;
    {
      std::lock_guard lock(queue_mutex_);
      if (cloud_queue_.empty()) continue;  // the other worker took it
      item = std::move(cloud_queue_.front());
      cloud_queue_.pop_front();
      ++taken_;
    }
    try {
      perform_cloud_scan(item.first);
    } catch (...) {
      deps_.log.WarnCaught("cloud_worker", {.source = item.first});
    }
    Finish({item.second});
  }
}

bool CloudCheckQueue::CloudChecksOn() {
  return deps_.config.Bool("cloud_switch");
}

bool CloudCheckQueue::DropWhileOff(uint64_t offered) {
  // Each waiting file would be dropped on its turn: they go at once. Files
  // offered after the switch was read are not among them. The worker then
  // rests before it looks again, so that a scan offering thousands of files
  // a second does not wake it for every one; files offered meanwhile wait,
  // and are sent if cloud checks are on by then.
  std::deque<Item> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    while (taken_ < offered && !cloud_queue_.empty()) {
      dropped.push_back(std::move(cloud_queue_.front()));
      cloud_queue_.pop_front();
      ++taken_;
    }
  }
  std::vector<std::string> keys;
  keys.reserve(dropped.size());
  for (Item& item : dropped) keys.push_back(std::move(item.second));
  Finish(keys);
  std::unique_lock lock(queue_mutex_);
  return !stop_.wait_for(lock, deps_.off_rest, [this] { return stopping_; });
}

void CloudCheckQueue::Finish(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  try {
    std::lock_guard lock(pending_mutex_);
    for (const std::string& key : keys) cloud_pending_.erase(key);
  } catch (...) {
    platform::ReportCaught("cloud_worker");
  }
  {
    std::lock_guard lock(queue_mutex_);
    unfinished_ -= keys.size();
  }
  queue_idle_.notify_all();
}

bool CloudCheckQueue::perform_cloud_scan(const std::string& path) {
  // A file held for use is given back (locked again if it was) in every case.
  struct Held {
    std::unique_ptr<QuarantineAccess::Use> use;
    void End() { use.reset(); }
    ~Held() {
      try {
        End();
      } catch (...) {
        platform::ReportCaught("perform_cloud_scan");
      }
    }
  } held{nullptr};

  std::string api_key;
  try {
    std::string api_host;
    int64_t max_size;
    if (!deps_.config.Bool("cloud_switch")) return false;
    api_host = deps_.config.Text("api_host");
    api_key = deps_.config.Text("api_key");
    max_size = deps_.config.Int("size");
    // A regular file only: the size of anything else cannot be read.
    if (!platform::FileSize(path) || platform::IsDirectory(path)) return false;
    held.use = deps_.quarantine.ReleaseForUse(path);
    auto size = platform::FileSize(path);
    if (!size || static_cast<int64_t>(*size) > max_size) return false;
    // Hashing and uploading hold no lock: two workers, two uploads at most.
    auto file_id = CalcFileHash(path);
    auto result = deps_.cloud.upload_file(path, api_host, api_key, CloudScanner::kChunkSize,
                                          /*rescan_wish=*/false, /*attempts=*/3, file_id);
    held.End();
    if (result.success) return true;
    deps_.log.Write("WARN", "Cloud API",
                    LogFields{.detail = "Failed", .source = path, .success = false});
  } catch (const std::exception& e) {
    deps_.log.Warn("perform_cloud_scan", WithoutSecret(e.what(), api_key));
  } catch (...) {
    deps_.log.Warn("perform_cloud_scan", "unknown error");
  }
  return false;
}

bool CloudCheckQueue::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_mutex_);
  return queue_idle_.wait_for(lock, timeout, [this] { return unfinished_ == 0; });
}

size_t CloudCheckQueue::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return cloud_pending_.size();
}

}  // namespace zuvo
