/*
 * Checks the log text of each JSON kind against a table, then the one-line text ChangeDetail
 * builds for a changed setting.
 */
#include "core/detail_text.h"

#include <gtest/gtest.h>

#include "core/config_store.h"

namespace zuvo {
namespace {

TEST(DetailTextTest, ValuesAsTheLogShowsThem) {
  struct Case {
    Json value;
    const char* expected;
  } cases[] = {
      {true, "True"},
      {false, "False"},
      {nullptr, "None"},
      {42, "42"},
      {-7, "-7"},
      {1.5, "1.5"},
      {2.0, "2.0"},
      {"plain text", "plain text"},
      {Json::array({".exe", ".dll"}), "['.exe', '.dll']"},
      {Json::array({1, true, nullptr}), "[1, True, None]"},
      {Json::array(), "[]"},
      {Json{{"file", "C:\\q\\a.exe"}, {"time", 1.5}}, "{'file': 'C:\\\\q\\\\a.exe', 'time': 1.5}"},
      {Json::array({"it's"}), "[\"it's\"]"},
      {Json::array({"a'b\"c"}), "['a\\'b\"c']"},
  };
  // The dumped JSON names the failing row, since the rows share one expectation.
  for (const auto& c : cases) EXPECT_EQ(DetailText(c.value), c.expected) << c.value.dump();
}

TEST(ChangeDetailTest, FormatsKeyChangeAndMasksTheApiKey) {
  EXPECT_EQ(ChangeDetail("process_switch", false, true), "[process_switch] False -> True");
  EXPECT_EQ(ChangeDetail("new_key", nullptr, "x"), "[new_key] None -> x");
  // Both keys begin with the same word, so its absence shows that neither is printed in full,
  // while the new key's last four characters must stay readable.
  std::string masked = ChangeDetail("api_key", "secret-old-key-1234", "secret-new-key-5678");
  EXPECT_EQ(masked.find("secret"), std::string::npos);
  EXPECT_NE(masked.find("5678"), std::string::npos);
}

}  // namespace
}  // namespace zuvo
