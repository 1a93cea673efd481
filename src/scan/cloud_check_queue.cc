#include "scan/cloud_check_queue.h"

#include "core/paths.h"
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
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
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
      std::lock_guard lock(deps_.lock_file_ops);
      if (!cloud_pending_.insert(key).second) return;
    }
    {
      std::lock_guard lock(queue_mutex_);
      cloud_queue_.emplace_back(std::move(*normalised), std::move(key));
      ++unfinished_;
    }
    queue_ready_.notify_one();
  } catch (...) {
    // An offer never fails the scan or protection that made it.
  }
}

void CloudCheckQueue::cloud_worker() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(queue_mutex_);
      queue_ready_.wait(lock, [this] { return stopping_ || !cloud_queue_.empty(); });
      if (stopping_) return;
      item = std::move(cloud_queue_.front());
      cloud_queue_.pop_front();
    }
    try {
      perform_cloud_scan(item.first);
    } catch (...) {
    }
    try {
      std::lock_guard lock(deps_.lock_file_ops);
      cloud_pending_.erase(item.second);
    } catch (...) {
    }
    {
      std::lock_guard lock(queue_mutex_);
      --unfinished_;
    }
    queue_idle_.notify_all();
  }
}

bool CloudCheckQueue::perform_cloud_scan(const std::string& path) {
  bool released = false;
  std::string api_key;
  try {
    std::string api_host;
    int64_t max_size;
    {
      std::lock_guard lock(deps_.lock_config);
      if (!deps_.config.Bool("cloud_switch")) return false;
      api_host = deps_.config.Text("api_host");
      api_key = deps_.config.Text("api_key");
      max_size = deps_.config.Int("size");
    }
    // A regular file only: the size of anything else cannot be read.
    if (!platform::FileSize(path) || platform::IsDirectory(path)) return false;
    {
      std::lock_guard lock(deps_.lock_file_ops);
      released = deps_.quarantine.ReleaseForUse(path);
    }
    auto size = platform::FileSize(path);
    if (!size || static_cast<int64_t>(*size) > max_size) {
      if (released) {
        std::lock_guard lock(deps_.lock_file_ops);
        deps_.quarantine.Relock(path);
        released = false;
      }
      return false;
    }
    // Hashing and uploading hold no lock: two workers, two uploads at most.
    auto file_id = CalcFileHash(path);
    auto result = deps_.cloud.upload_file(path, api_host, api_key, cloud_scanner::kChunkSize,
                                          /*rescan_wish=*/false, /*attempts=*/3, file_id);
    if (released) {
      std::lock_guard lock(deps_.lock_file_ops);
      deps_.quarantine.Relock(path);
      released = false;
    }
    if (!result.success) {
      deps_.log.Write("WARN", "Cloud API",
                      LogFields{.detail = "Failed", .source = path, .success = false});
    }
  } catch (const std::exception& e) {
    deps_.log.Warn("perform_cloud_scan", WithoutSecret(e.what(), api_key));
  } catch (...) {
    deps_.log.Warn("perform_cloud_scan", "unknown error");
  }
  if (released) {
    try {
      std::lock_guard lock(deps_.lock_file_ops);
      deps_.quarantine.Relock(path);
    } catch (...) {
    }
  }
  return false;
}

bool CloudCheckQueue::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_mutex_);
  return queue_idle_.wait_for(lock, timeout, [this] { return unfinished_ == 0; });
}

size_t CloudCheckQueue::pending_count() const {
  std::lock_guard lock(deps_.lock_file_ops);
  return cloud_pending_.size();
}

}  // namespace zuvo
