// Page hooks reach the page as script snippets. Queued snippets are joined
// into batches of at most 50 and evaluated by one dispatcher thread.
#ifndef ZUVO_CORE_UI_SCRIPT_QUEUE_H_
#define ZUVO_CORE_UI_SCRIPT_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/json.h"

namespace zuvo {

// "if(window.{hook}) window.{hook}({args});" with the arguments in JSON.
std::string HookScript(const std::string& hook, const Json& args);

class UiScriptQueue {
 public:
  static constexpr size_t kMaxBatch = 50;

  // Evaluates one batch in the page; gives false when there is no window, in
  // which case the batch is dropped.
  using Evaluator = std::function<bool(const std::string& script)>;

  UiScriptQueue() = default;
  UiScriptQueue(const UiScriptQueue&) = delete;
  UiScriptQueue& operator=(const UiScriptQueue&) = delete;

  void Push(std::string snippet);

  // The dispatcher's loop; never returns.
  [[noreturn]] void RunDispatcher(const Evaluator& evaluate);
  // One turn of the loop: waits up to `wait` for a snippet, then evaluates a
  // batch. Gives the number of snippets taken.
  size_t DispatchOnce(const Evaluator& evaluate, std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> snippets_;
};

}  // namespace zuvo

#endif  // ZUVO_CORE_UI_SCRIPT_QUEUE_H_
