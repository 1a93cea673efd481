#include "engine/rules/eicar.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvo::engine {
namespace {

constexpr char kEicar[] = R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)";

// The test file's own definition: the string first, then white space only,
// 128 bytes at most. Anything else is an ordinary file.
TEST(EicarTest, OnlyTheTestFileAsDefinedIsRecognised) {
  const std::string e = kEicar;
  const struct {
    std::string content;
    bool found;
  } cases[] = {
      {e, true},
      {e + "\r\n", true},
      {e + std::string(128 - e.size(), ' '), true},
      {e + std::string(129 - e.size(), ' '), false},  // too long
      {e + "\r\nmore", false},
      {" " + e, false},  // not at the start
      {e.substr(0, e.size() - 1), false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.content.data()),
                                   c.content.size());
    EXPECT_EQ(IsEicarTestFile(bytes), c.found) << c.content.size() << ": " << c.content;
  }
  Verdict v = EicarVerdict();
  EXPECT_EQ(v, Verdict::Detected("Eicar:WinPE/Unknown.100!yr"));
  ASSERT_NE(v.explanation(), nullptr);
  EXPECT_EQ(v.explanation()->rules[0].rule, "Eicar_TestFile_100");
}

}  // namespace
}  // namespace zuvo::engine
