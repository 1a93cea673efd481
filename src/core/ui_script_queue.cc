/*
 * Writes page hook calls as script text and passes them from pushing threads to a dispatcher.
 * DispatchOnce joins the waiting snippets under the lock and evaluates them after release, so a
 * slow page does not hold up Push.
 */
#include "core/ui_script_queue.h"

namespace zuvo {

std::string HookScript(const std::string& hook, const Json& args) {
  std::string joined;
  if (args.is_array()) {
    for (const Json& arg : args) {
      if (!joined.empty()) joined += ", ";
      joined += DumpCompact(arg);
    }
  } else {
    // A value that is not a list becomes the only argument.
    joined = DumpCompact(args);
  }
  return "if(window." + hook + ") window." + hook + "(" + joined + ");";
}

void UiScriptQueue::Push(std::string snippet) {
  {
    std::lock_guard lock(mutex_);
    snippets_.push_back(std::move(snippet));
  }
  ready_.notify_one();
}

size_t UiScriptQueue::DispatchOnce(const Evaluator& evaluate, std::chrono::milliseconds wait) {
  std::string batch;
  size_t taken = 0;
  {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, wait, [&] { return !snippets_.empty(); })) return 0;
    while (!snippets_.empty() && taken < kMaxBatch) {
      // Nothing goes between snippets, so each has to end its own statement, as HookScript does
      // with its semicolon.
      batch += snippets_.front();
      snippets_.pop_front();
      ++taken;
    }
  }
  try {
    evaluate(batch);  // a failed evaluation loses the batch
  } catch (...) {
  }
  // Counts the snippets taken, even when evaluating them failed.
  return taken;
}

void UiScriptQueue::RunDispatcher(const Evaluator& evaluate) {
  for (;;) DispatchOnce(evaluate, std::chrono::milliseconds(100));
}

}  // namespace zuvo
