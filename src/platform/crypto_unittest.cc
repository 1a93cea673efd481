/*
 * Checks the digests of known inputs, whole and split over two updates, and the length, fixed
 * digits and uniqueness of 100 generated UUIDs.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <set>

namespace zuvo::platform {
namespace {

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 split;
  split.Update("a", 1);
  split.Update("bc", 2);
  EXPECT_EQ(split.FinishHex(), Sha256Hex("abc"));
}

TEST(RandomUuid4Test, HasVersionAndVariantBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = RandomUuid4();
    ASSERT_EQ(id.size(), 36u);
    // The groups have 8-4-4-4-12 digits, so index 14 (8+1+4+1) starts the third and 19 the fourth.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace zuvo::platform
