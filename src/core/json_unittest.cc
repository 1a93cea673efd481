#include "core/json.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvo {
namespace {

// U+F7xx as UTF-8.
std::string Private(unsigned code) {
  return {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
          static_cast<char>(0x80 | (code & 0x3F))};
}

// Linux names are any bytes but "/" and NUL; each must come back from JSON
// text as the same bytes, and the text must be valid UTF-8 for the page.
TEST(JsonTextTest, NamesThatAreNotUtf8SurviveTheRoundTrip) {
  struct Case {
    std::string name;
    bool unchanged;  // valid text that is written as it is
  };
  const Case cases[] = {
      {"/tmp/plain.exe", true},
      {"/tmp/\xc3\xa9t\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80.exe", true},
      {"/tmp/bad\xff.exe", false},
      {"/tmp/\x80\xc3", false},                              // stray continuation, cut-off lead
      {"/tmp/\xed\xa0\x80.exe", false},                      // a surrogate's encoding
      {"/tmp/\xc0\xaf", false},                              // an overlong "/"
      {"/tmp/" + Private(0xF780) + Private(0xF7FF), false},  // the escapes' own range
      {"/tmp/" + Private(0xF77F) + Private(0xF800), true},   // just outside it
      {"/tmp/" + Private(0xF7C3) + Private(0xF7A9), false},  // what an escaped "é" looks like
  };
  for (const Case& c : cases) {
    std::string escaped = EscapeBytes(c.name);
    EXPECT_EQ(escaped == c.name, c.unchanged) << c.name;
    EXPECT_EQ(UnescapeBytes(escaped), c.name) << c.name;
    // Through the text as the page and the state files get it, keys too.
    Json value = {{"path", c.name}, {"list", Json::array({c.name})}, {c.name, 1}};
    std::string text;
    ASSERT_NO_THROW(text = Json::parse(DumpCompact(value)).dump()) << c.name;  // strict UTF-8
    Json back = Json::parse(DumpFile(value));
    UnescapeTexts(&back);
    EXPECT_EQ(back, value) << c.name;
  }
}

}  // namespace
}  // namespace zuvo
