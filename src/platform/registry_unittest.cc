#include "platform/registry.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace zuvo::platform {
namespace {

TEST(FileRegistryTest, ValuesPersistAcrossInstances) {
  testing::TempDir dir;
  std::string file = dir.Child("Registry.json");
  {
    auto reg = OpenFileRegistry(file);
    EXPECT_TRUE(reg->Write(RegRoot::kCurrentUser, "Software\\Zuvo\\Sub", "Name",
                           {RegType::kSz, std::string("value")}));
    EXPECT_TRUE(reg->Write(RegRoot::kCurrentUser, "Software\\Zuvo", "Count",
                           {RegType::kDword, uint64_t{7}}));
    EXPECT_TRUE(reg->Write(RegRoot::kCurrentUser, "Software\\Zuvo", "Multi",
                           {RegType::kMultiSz, std::vector<std::string>{"a", "b"}}));
    EXPECT_TRUE(reg->Write(RegRoot::kCurrentUser, "Software\\Zuvo", "Bytes",
                           {RegType::kBinary, std::vector<uint8_t>{1, 2, 255}}));
  }
  auto reg = OpenFileRegistry(file);
  auto v = reg->Read(RegRoot::kCurrentUser, "software\\zuvo\\sub", "name");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<std::string>(v->data), "value");
  EXPECT_EQ(std::get<uint64_t>(reg->Read(RegRoot::kCurrentUser, "Software\\Zuvo", "Count")->data),
            7u);
  EXPECT_EQ(std::get<std::vector<std::string>>(
                reg->Read(RegRoot::kCurrentUser, "Software\\Zuvo", "Multi")->data),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(std::get<std::vector<uint8_t>>(
                reg->Read(RegRoot::kCurrentUser, "Software\\Zuvo", "Bytes")->data),
            (std::vector<uint8_t>{1, 2, 255}));
  EXPECT_FALSE(reg->Read(RegRoot::kLocalMachine, "Software\\Zuvo", "Count"));
  EXPECT_EQ(reg->SubKeys(RegRoot::kCurrentUser, "Software\\Zuvo"), std::vector<std::string>{"Sub"});
}

TEST(FileRegistryTest, DeleteKeyWithSubkeyFailsAndDefaultValueTakesTextOnly) {
  testing::TempDir dir;
  auto reg = OpenFileRegistry(dir.Child("Registry.json"));
  ASSERT_TRUE(reg->Write(RegRoot::kCurrentUser, "A\\B", "v", {RegType::kSz, std::string("x")}));
  EXPECT_FALSE(reg->Delete(RegRoot::kCurrentUser, "A", std::nullopt));
  EXPECT_TRUE(reg->Read(RegRoot::kCurrentUser, "A\\B", "v"));
  EXPECT_FALSE(
      reg->Write(RegRoot::kCurrentUser, "A", std::nullopt, {RegType::kDword, uint64_t{1}}));
  EXPECT_TRUE(
      reg->Write(RegRoot::kCurrentUser, "A", std::nullopt, {RegType::kSz, std::string("d")}));
  EXPECT_EQ(std::get<std::string>(reg->Read(RegRoot::kCurrentUser, "A", "")->data), "d");
  EXPECT_TRUE(reg->Delete(RegRoot::kCurrentUser, "A\\B", "v"));
  EXPECT_TRUE(reg->Delete(RegRoot::kCurrentUser, "A\\B", std::nullopt));
  EXPECT_TRUE(reg->Delete(RegRoot::kCurrentUser, "A", std::nullopt));
  EXPECT_FALSE(reg->Read(RegRoot::kCurrentUser, "A", ""));
}

}  // namespace
}  // namespace zuvo::platform
