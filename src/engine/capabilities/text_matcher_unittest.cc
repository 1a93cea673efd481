#include "engine/capabilities/text_matcher.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace zuvo::engine {
namespace {

std::set<std::pair<size_t, size_t>> FindAll(const TextMatcher& m, std::string_view text) {
  std::set<std::pair<size_t, size_t>> found;
  m.Find(text, [&](size_t index, size_t end) { found.emplace(index, end); });
  return found;
}

// Overlapping texts, one inside another, and a failed partial match that
// must fall back to a shorter one: the cases a wrong suffix link loses.
TEST(TextMatcherTest, FindsEveryOccurrenceOfEveryText) {
  TextMatcher m({"he", "she", "his", "hers", "delete shadows"}, /*fold_case=*/true);
  EXPECT_EQ(FindAll(m, "ushers"), (std::set<std::pair<size_t, size_t>>{{1, 4}, {0, 4}, {3, 6}}));
  EXPECT_EQ(FindAll(m, "vssadmin DELETE Shadows /all"),
            (std::set<std::pair<size_t, size_t>>{{4, 23}}));
  EXPECT_TRUE(FindAll(m, "delete  shadows").empty());  // a character no text holds resets
  TextMatcher exact({"GetProcAddress"}, /*fold_case=*/false);
  EXPECT_TRUE(FindAll(exact, "getprocaddress").empty());
  EXPECT_EQ(FindAll(exact, "xxGetProcAddressGetProcAddress").size(), 2u);
}

}  // namespace
}  // namespace zuvo::engine
