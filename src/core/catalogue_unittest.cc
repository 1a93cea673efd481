#include "core/catalogue.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace zuvo {
namespace {

TEST(PluralCategoryTest, FollowsEachLanguagesRules) {
  struct Case {
    const char* locale;
    long long n;
    const char* category;
  } cases[] = {
      {"en", 0, "other"},   {"en", 1, "one"},     {"en", 2, "other"},  {"es", 1, "one"},
      {"fr", 0, "one"},     {"fr", 1, "one"},     {"fr", 2, "other"},  {"hi", 0, "one"},
      {"ru", 1, "one"},     {"ru", 2, "few"},     {"ru", 5, "many"},   {"ru", 11, "many"},
      {"ru", 21, "one"},    {"ru", 112, "many"},  {"ru", 122, "few"},  {"sl", 1, "one"},
      {"sl", 2, "two"},     {"sl", 3, "few"},     {"sl", 5, "other"},  {"sl", 101, "one"},
      {"ar", 0, "zero"},    {"ar", 1, "one"},     {"ar", 2, "two"},    {"ar", 3, "few"},
      {"ar", 11, "many"},   {"ar", 100, "other"}, {"ja", 1, "other"},  {"zh-Hant", 1, "other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PluralCategory(c.locale, c.n), c.category) << c.locale << " " << c.n;
  }
}

TEST(FormatMessageTest, FillsValuesPluralsAndSelects) {
  const std::string files = "{count, plural, =0 {no files} one {# file} other {# files}} in {where}";
  EXPECT_EQ(FormatMessage(files, Json{{"count", 0}, {"where", "/tmp"}}, "en"), "no files in /tmp");
  EXPECT_EQ(FormatMessage(files, Json{{"count", 1}, {"where", "/tmp"}}, "en"), "1 file in /tmp");
  EXPECT_EQ(FormatMessage(files, Json{{"count", 7}}, "en"), "7 files in {where}");
  EXPECT_EQ(FormatMessage("{n, plural, one {# файл} few {# файла} many {# файлов} other {# файла}}",
                          Json{{"n", 23}}, "ru"),
            "23 файла");
  EXPECT_EQ(FormatMessage("{kind, select, file {a file} other {something}}: {path}",
                          Json{{"kind", "file"}, {"path", "x"}}, "en"),
            "a file: x");
  EXPECT_EQ(FormatMessage("{kind, select, file {a file} other {something}}", Json{{"kind", "y"}}, "en"),
            "something");
}

TEST(CatalogueTest, PicksTheLanguageAndFallsBackToEnglishThenTheKey) {
  testing::TempDir dir;
  dir.WriteFile("languages.json", R"([{"switch": "english_switch", "locale": "en"},
      {"switch": "french_switch", "locale": "fr"}, {"switch": "russian_switch", "locale": "ru"},
      {"switch": "evil_switch", "locale": "../en"}])");
  dir.WriteFile("en.json", R"({"locale": "en", "messages": {
      "a": "{count, plural, one {# threat} other {# threats}}", "b": "only English"}})");
  dir.WriteFile("fr.json", R"({"locale": "fr", "messages": {
      "a": "{count, plural, one {# menace} other {# menaces}}"}})");
  dir.WriteFile("ru.json", "{ broken");
  Catalogue catalogue(dir.path());
  EXPECT_EQ(catalogue.Text("french_switch", "a", Json{{"count", 0}}), "0 menace");
  EXPECT_EQ(catalogue.Text("french_switch", "b"), "only English");
  EXPECT_EQ(catalogue.Text("russian_switch", "a", Json{{"count", 2}}), "2 threats");
  EXPECT_EQ(catalogue.Text("english_switch", "missing.key"), "missing.key");
  EXPECT_EQ(Catalogue().Text("english_switch", "a"), "a");
}

}  // namespace
}  // namespace zuvo
