#include "platform/request_gate.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvo::platform {
namespace {

TEST(RequestArrivedTest, WaitsForTheWholeHeadAndAShortBody) {
  constexpr size_t kPeek = 64;
  struct Case {
    std::string bytes;
    bool arrived;
  } cases[] = {
      {"", false},
      {"GET / HTTP/1.1\r\nHost: x\r\n", false},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"GET / HTTP/1.1\nHost: x\n\n", true},
      // A body announced in the head is waited for while it fits.
      {"POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\n[]", false},
      {"POST /a HTTP/1.1\r\ncontent-length: 4\r\n\r\n[ ]]", true},
      // Too large to wait for, chunked, or malformed: the server reads or
      // refuses it itself.
      {"POST /a HTTP/1.1\r\nContent-Length: 100\r\n\r\n[", true},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"POST /a HTTP/1.1\r\nContent-Length: 4x\r\n\r\n", true},
      {"POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", true},
      // A head that never ends is handed on once it fills the peek.
      {"GET / HTTP/1.1\r\nX: " + std::string(kPeek, 'a'), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RequestArrived(c.bytes, kPeek), c.arrived) << c.bytes;
  }
}

}  // namespace
}  // namespace zuvo::platform
