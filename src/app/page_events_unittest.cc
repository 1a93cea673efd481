/*
 * Checks the stream text format and how batches are queued, using Take with waits of zero or one
 * millisecond so that no test needs a second thread.
 */
#include "app/page_events.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(PageEventsTest, EachLineOfATextIsOneDataLine) {
  EXPECT_EQ(FormatPageEvent("a();"), "data: a();\n\n");
  EXPECT_EQ(FormatPageEvent("a();\nb();"), "data: a();\ndata: b();\n\n");
  EXPECT_EQ(FormatPageEvent("a();\r\nb();\rc();"), "data: a();\ndata: b();\ndata: c();\n\n");
  // A trailing line break counts as the start of another, empty line.
  EXPECT_EQ(FormatPageEvent("a();\n"), "data: a();\ndata: \n\n");
  EXPECT_EQ(FormatPageEvent(""), "data: \n\n");
}

TEST(PageEventsTest, BatchesGoToEveryConnectedPageAndAreDroppedWithoutOne) {
  PageEvents events;
  EXPECT_FALSE(events.Publish("lost();"));
  auto first = events.Connect();
  auto second = events.Connect();
  EXPECT_TRUE(events.Publish("one();"));
  EXPECT_TRUE(events.Publish("two();"));
  for (auto& page : {first, second}) {
    auto scripts = page->Take(std::chrono::milliseconds(0));
    ASSERT_TRUE(scripts);
    EXPECT_EQ(*scripts, (std::vector<std::string>{"one();", "two();"}));
  }
  events.Disconnect(first);
  // Closed streams give nullopt, while the idle but open one below gives an empty list.
  EXPECT_FALSE(first->Take(std::chrono::milliseconds(0)));
  EXPECT_EQ(events.connected(), 1u);
  auto idle = second->Take(std::chrono::milliseconds(1));
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->empty());
}

TEST(PageEventsTest, StalledAndSurplusPagesAreClosed) {
  PageEvents events;
  auto stalled = events.Connect();
  // Fills the backlog exactly to its limit; the next batch drops the only page, so Publish reports
  // false.
  for (size_t i = 0; i < PageEvents::kMaxBacklog; ++i) events.Publish("x();");
  EXPECT_FALSE(events.Publish("one too many();"));
  EXPECT_FALSE(stalled->Take(std::chrono::milliseconds(0)));

  std::vector<std::shared_ptr<PageEvents::Page>> pages;
  // The bound is inclusive: five pages connect where four are allowed, which closes the first of
  // them.
  for (size_t i = 0; i <= PageEvents::kMaxPages; ++i) pages.push_back(events.Connect());
  EXPECT_EQ(events.connected(), PageEvents::kMaxPages);
  EXPECT_FALSE(pages.front()->Take(std::chrono::milliseconds(0)));
  EXPECT_TRUE(pages.back()->Take(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace zuvo
