/*
 * Checks how the script queue joins and drops snippets and the exact text HookScript builds. The
 * queue tests push and dispatch on one thread, with short waits, so no dispatcher loop is needed.
 */
#include "core/ui_script_queue.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(UiScriptQueueTest, BatchesAtMostFiftyJoinedWithNothingBetween) {
  UiScriptQueue queue;
  for (int i = 0; i < 120; ++i) queue.Push("a;");
  std::vector<std::string> batches;
  auto eval = [&](const std::string& s) {
    batches.push_back(s);
    return true;
  };
  EXPECT_EQ(queue.DispatchOnce(eval, std::chrono::milliseconds(10)), 50u);
  EXPECT_EQ(queue.DispatchOnce(eval, std::chrono::milliseconds(10)), 50u);
  EXPECT_EQ(queue.DispatchOnce(eval, std::chrono::milliseconds(10)), 20u);
  // 120 snippets give 50, 50 and 20, and then an empty turn that ends after 10 ms.
  EXPECT_EQ(queue.DispatchOnce(eval, std::chrono::milliseconds(10)), 0u);
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "a;";
  EXPECT_EQ(batches[0], fifty);
}

TEST(UiScriptQueueTest, WithoutAWindowTheBatchIsDropped) {
  UiScriptQueue queue;
  queue.Push("x;");
  // The snippet counts as taken although nothing evaluated it, and the next turn finds the queue
  // empty.
  EXPECT_EQ(queue.DispatchOnce([](const std::string&) { return false; }, std::chrono::milliseconds(10)), 1u);
  EXPECT_EQ(queue.DispatchOnce([](const std::string&) { return true; }, std::chrono::milliseconds(10)), 0u);
}

TEST(HookScriptTest, ArgumentsInJson) {
  // The space after the comma between arguments comes from HookScript; the compact JSON inside the
  // map has none.
  EXPECT_EQ(HookScript("finishScan", Json::array({Json{{"english_switch", "Done"}}, 3})),
            "if(window.finishScan) window.finishScan({\"english_switch\":\"Done\"}, 3);");
  EXPECT_EQ(HookScript("updateScanProgress", Json::array({"C:/a b/ü.exe"})),
            "if(window.updateScanProgress) window.updateScanProgress(\"C:/a b/ü.exe\");");
}

}  // namespace
}  // namespace zuvo
