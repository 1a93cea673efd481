// Event batches for the connected pages. Each page holds one Server-Sent
// Events stream; every batch (a JSON array of {hook, args}) is one stream
// event whose data is the batch's text. Without a connected page a batch is
// dropped.
#ifndef ZUVO_APP_PAGE_EVENTS_H_
#define ZUVO_APP_PAGE_EVENTS_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zuvo {

// One text as an event of the stream: each line of it as a "data:" line,
// then a blank line.
std::string FormatPageEvent(const std::string& data);

class PageEvents {
 public:
  // Batches waiting for one page. A page that falls this far behind is
  // dropped rather than letting its backlog grow without bound.
  static constexpr size_t kMaxBacklog = 10000;
  // Beyond this many streams the oldest is closed (each holds a server
  // thread; a reloaded page may leave its old stream open for a while).
  static constexpr size_t kMaxPages = 4;

  class Page {
   public:
    // Waits up to `wait` for batches; gives nothing once the stream is closed.
    std::optional<std::vector<std::string>> Take(std::chrono::milliseconds wait);

   private:
    friend class PageEvents;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> pending_;
    bool closed_ = false;
  };

  PageEvents() = default;
  PageEvents(const PageEvents&) = delete;
  PageEvents& operator=(const PageEvents&) = delete;

  std::shared_ptr<Page> Connect();
  void Disconnect(const std::shared_ptr<Page>& page);
  // Queues `batch` for every connected page; false when none is connected.
  bool Publish(const std::string& batch);
  // Ends every stream (the server is stopping).
  void CloseAll();
  size_t connected() const;

 private:
  void Close(Page& page);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Page>> pages_;  // oldest first
};

}  // namespace zuvo

#endif  // ZUVO_APP_PAGE_EVENTS_H_
