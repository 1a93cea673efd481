// What the back end tells the page: a hook name and its arguments. The page
// calls `window[hook](...args)` when it has such a hook; no code crosses the
// wire, only data.
#ifndef ZUVO_CORE_PAGE_EVENT_H_
#define ZUVO_CORE_PAGE_EVENT_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace zuvo {

struct PageEvent {
  std::string hook;
  Json args = Json::array();  // positional arguments

  // {"hook": ..., "args": [...]}
  Json ToJson() const { return Json{{"hook", hook}, {"args", args}}; }
};

// A batch as it travels to the page: a JSON array of events, in order.
inline std::string EventBatchText(const std::vector<PageEvent>& events) {
  Json batch = Json::array();
  for (const PageEvent& e : events) batch.push_back(e.ToJson());
  return DumpCompact(batch);
}

// How components reach the page. `post` queues (batched by the UI event
// queue); `send` delivers at once and gives false when no page took it.
// `has_window` tells whether a main window exists: without one nothing is
// delivered, and components skip building events.
struct PageLink {
  std::function<bool()> has_window;
  std::function<void(PageEvent)> post;
  std::function<bool(const PageEvent&)> send;

  bool HasWindow() const { return has_window && has_window(); }
  void Post(std::string hook, Json args) const {
    if (HasWindow() && post) post(PageEvent{std::move(hook), std::move(args)});
  }
  bool Send(std::string hook, Json args) const {
    return HasWindow() && send && send(PageEvent{std::move(hook), std::move(args)});
  }
};

}  // namespace zuvo

#endif  // ZUVO_CORE_PAGE_EVENT_H_
