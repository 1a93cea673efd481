/*
 * Fans each published batch out to a queue per connected page, which that page's stream empties
 * through Take. The list of pages has its own mutex and each page another; where both are held,
 * the list's is taken first. Publishing only appends to queues, so a slow reader does not hold up
 * the publisher.
 */
#include "app/page_events.h"

#include <algorithm>

namespace zuvo {

std::string FormatPageEvent(const std::string& data) {
  // A stream line ends at CR, LF or CRLF; the page joins the data lines
  // with LF again.
  std::string event;
  size_t begin = 0;
  for (;;) {
    size_t end = data.find_first_of("\r\n", begin);
    event += "data: ";
    event.append(data, begin, end == std::string::npos ? std::string::npos : end - begin);
    event += '\n';
    if (end == std::string::npos) break;
    // CRLF is skipped as one break: in "a\r\nb" end is 1 and begin becomes 3. After a final break
    // begin equals the size, which yields one last empty data line.
    begin = end + ((data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2 : 1);
  }
  event += '\n';
  return event;
}

std::optional<std::vector<std::string>> PageEvents::Page::Take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // An empty list means the wait ran out with the stream still open; only closing gives nullopt.
  ready_.wait_for(lock, wait, [&] { return closed_ || !pending_.empty(); });
  if (closed_) return std::nullopt;
  std::vector<std::string> batches(std::make_move_iterator(pending_.begin()),
                                   std::make_move_iterator(pending_.end()));
  pending_.clear();
  return batches;
}

void PageEvents::Close(Page& page) {
  {
    std::lock_guard lock(page.mutex_);
    page.closed_ = true;
    page.pending_.clear();
  }
  page.ready_.notify_all();
}

std::shared_ptr<PageEvents::Page> PageEvents::Connect() {
  auto page = std::make_shared<Page>();
  std::lock_guard lock(mutex_);
  while (pages_.size() >= kMaxPages) {
    Close(*pages_.front());
    pages_.erase(pages_.begin());
  }
  pages_.push_back(page);
  return page;
}

void PageEvents::Disconnect(const std::shared_ptr<Page>& page) {
  {
    std::lock_guard lock(mutex_);
    pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
  }
  // Closing twice is harmless, so a page already dropped by Connect or Publish may still be
  // disconnected.
  Close(*page);
}

bool PageEvents::Publish(const std::string& data) {
  std::lock_guard lock(mutex_);
  bool delivered = false;
  for (auto it = pages_.begin(); it != pages_.end();) {
    Page& page = **it;
    bool overflow = false;
    {
      std::lock_guard page_lock(page.mutex_);
      // Tested before adding, so 10000 batches fit and the next one closes the page.
      if (page.pending_.size() >= kMaxBacklog) {
        overflow = true;
      } else {
        page.pending_.push_back(data);
      }
    }
    if (overflow) {
      Close(page);
      it = pages_.erase(it);
      continue;
    }
    page.ready_.notify_all();
    delivered = true;
    ++it;
  }
  return delivered;
}

void PageEvents::CloseAll() {
  std::vector<std::shared_ptr<Page>> pages;
  {
    std::lock_guard lock(mutex_);
    pages.swap(pages_);
  }
  for (auto& page : pages) Close(*page);
}

size_t PageEvents::connected() const {
  std::lock_guard lock(mutex_);
  return pages_.size();
}

}  // namespace zuvo
