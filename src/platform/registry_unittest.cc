/*
 * Checks the registry contract on the file emulation and on whatever OpenSystemRegistry returns.
 * The file tests work in a temp folder and include reopening the file with a second instance. The
 * system tests write to the current user's real registry on Windows, so each works under a key of
 * its own: SetUp opens the registry and builds that path, and TearDown deletes it from the leaves
 * up, because a key with subkeys cannot be deleted.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace zuvo::platform {
namespace {

TEST(FileRegistryTest, ValuesPersistAcrossInstances) {
  testing::TempDir dir;
  std::string file = dir.Child("Registry.json");
  {
    // This instance is destroyed at the end of the scope, so what the second one reads must have
    // come from the file.
    auto reg = OpenFileRegistry(file);
    // One write creates the whole path. The writes after it add values to Software\Zuvo, which by
    // then exists only as a parent.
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
  // Key and value name are given in lower case on purpose: lookup ignores case.
  auto v = reg->Read(RegRoot::kCurrentUser, "software\\zuvo\\sub", "name");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<std::string>(v->data), "value");
  // Integers are held as uint64_t even for kDword; std::get throws if the data came back as
  // another alternative.
  EXPECT_EQ(std::get<uint64_t>(reg->Read(RegRoot::kCurrentUser, "Software\\Zuvo", "Count")->data),
            7u);
  EXPECT_EQ(std::get<std::vector<std::string>>(
                reg->Read(RegRoot::kCurrentUser, "Software\\Zuvo", "Multi")->data),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(std::get<std::vector<uint8_t>>(
                reg->Read(RegRoot::kCurrentUser, "Software\\Zuvo", "Bytes")->data),
            (std::vector<uint8_t>{1, 2, 255}));
  // The same path under another root is a different key.
  EXPECT_FALSE(reg->Read(RegRoot::kLocalMachine, "Software\\Zuvo", "Count"));
  // Lists the bare names of direct subkeys, not paths, and leaves out the values Count, Multi and
  // Bytes.
  EXPECT_EQ(reg->SubKeys(RegRoot::kCurrentUser, "Software\\Zuvo"), std::vector<std::string>{"Sub"});
}

TEST(FileRegistryTest, DeleteKeyWithSubkeyFailsAndDefaultValueTakesTextOnly) {
  testing::TempDir dir;
  auto reg = OpenFileRegistry(dir.Child("Registry.json"));
  // Creates A as well, with a subkey but no value of its own.
  ASSERT_TRUE(reg->Write(RegRoot::kCurrentUser, "A\\B", "v", {RegType::kSz, std::string("x")}));
  EXPECT_FALSE(reg->Delete(RegRoot::kCurrentUser, "A", std::nullopt));
  // The refused delete must leave the subtree whole.
  EXPECT_TRUE(reg->Read(RegRoot::kCurrentUser, "A\\B", "v"));
  EXPECT_FALSE(
      reg->Write(RegRoot::kCurrentUser, "A", std::nullopt, {RegType::kDword, uint64_t{1}}));
  EXPECT_TRUE(
      reg->Write(RegRoot::kCurrentUser, "A", std::nullopt, {RegType::kSz, std::string("d")}));
  // Write names the default value with nullopt, Read with an empty string.
  EXPECT_EQ(std::get<std::string>(reg->Read(RegRoot::kCurrentUser, "A", "")->data), "d");
  // Removing the value leaves the key B in place, so B still has to be deleted before A can go.
  EXPECT_TRUE(reg->Delete(RegRoot::kCurrentUser, "A\\B", "v"));
  EXPECT_TRUE(reg->Delete(RegRoot::kCurrentUser, "A\\B", std::nullopt));
  EXPECT_TRUE(reg->Delete(RegRoot::kCurrentUser, "A", std::nullopt));
  EXPECT_FALSE(reg->Read(RegRoot::kCurrentUser, "A", ""));
}

// The same contract from the system's registry: the real one on Windows (and
// under Wine), the emulation in a state folder on Linux.
class SystemRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_ = OpenSystemRegistry(state_.path());
    // The test name keeps the tests of one run apart. With seed 0 the first one works under
    // Software\ZUVO Tests\0-EveryTypeComesBackAsWritten.
    key_ = "Software\\ZUVO Tests\\" +
           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    // Leaves and then their parents, so nothing of the test is left behind.
    for (const char* sub : {"\\Child\\Grandchild", "\\Child", "\\Other", ""}) {
      // Results are ignored, since a test may never have created a key or may have deleted it
      // already. The empty suffix is key_ itself.
      reg_->Delete(RegRoot::kCurrentUser, key_ + sub, std::nullopt);
    }
    // The shared parent goes only when it has no other subkeys; otherwise the delete fails and it
    // stays.
    reg_->Delete(RegRoot::kCurrentUser, "Software\\ZUVO Tests", std::nullopt);
  }
  // Declared before reg_, so the registry is destroyed before its folder.
  testing::TempDir state_;
  std::unique_ptr<Registry> reg_;
  std::string key_;
};

TEST_F(SystemRegistryTest, EveryTypeComesBackAsWritten) {
  // Values chosen for their edges: empty text and empty bytes, a character that needs two UTF-16
  // units, the largest 32-bit number, a number that needs 64 bits, and binary data with zeros at
  // both ends. The %SystemRoot% text must come back unexpanded.
  const std::pair<const char*, RegValue> cases[] = {
      {"Text", {RegType::kSz, std::string("plain")}},
      {"Empty text", {RegType::kSz, std::string()}},
      {"Non-ASCII \u00e9\u4e2d",
       {RegType::kSz, std::string("C:\\Pr\u00f6gr\u00e4mme\\\u4e2d\u6587 \U0001F600")}},
      {"Expand", {RegType::kExpandSz, std::string("%SystemRoot%\\system32")}},
      {"Dword", {RegType::kDword, uint64_t{0xFFFFFFFFu}}},
      {"Qword", {RegType::kQword, uint64_t{0x123456789ABCDEF0u}}},
      {"Multi", {RegType::kMultiSz, std::vector<std::string>{"one", "tw\u00f6", "three"}}},
      {"Binary", {RegType::kBinary, std::vector<uint8_t>{0, 1, 0x7F, 0x80, 0xFF, 0}}},
      {"Empty binary", {RegType::kBinary, std::vector<uint8_t>{}}},
  };
  // All values are written before any is read, so one that overwrites another is noticed.
  for (const auto& [name, value] : cases) {
    ASSERT_TRUE(reg_->Write(RegRoot::kCurrentUser, key_, std::string(name), value)) << name;
  }
  for (const auto& [name, value] : cases) {
    auto got = reg_->Read(RegRoot::kCurrentUser, key_, name);
    ASSERT_TRUE(got) << name;
    // Equal data does not prove an equal type: kSz and kExpandSz both hold text, kDword and kQword
    // both hold uint64_t.
    EXPECT_EQ(got->type, value.type) << name;
    EXPECT_EQ(got->data, value.data) << name;
  }
  // Names of keys and values do not depend on case.
  std::string upper = key_;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  auto folded = reg_->Read(RegRoot::kCurrentUser, upper, "qWORD");
  ASSERT_TRUE(folded);
  EXPECT_EQ(std::get<uint64_t>(folded->data), 0x123456789ABCDEF0u);

  auto names = reg_->ValueNames(RegRoot::kCurrentUser, key_);
  // Both lists are sorted because the order of names is not promised. Equality also shows that
  // names keep the case they were written in.
  std::sort(names.begin(), names.end());
  std::vector<std::string> want;
  for (const auto& [name, value] : cases) want.push_back(name);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
}

TEST_F(SystemRegistryTest, KeysAreCreatedEnumeratedAndDeletedLeavesFirst) {
  // Creates key_, Child and Grandchild in one call.
  ASSERT_TRUE(reg_->Write(RegRoot::kCurrentUser, key_ + "\\Child\\Grandchild", "v",
                          {RegType::kDword, uint64_t{1}}));
  ASSERT_TRUE(reg_->Write(RegRoot::kCurrentUser, key_ + "\\Other", std::nullopt,
                          {RegType::kSz, std::string("default")}));
  auto subkeys = reg_->SubKeys(RegRoot::kCurrentUser, key_);
  std::sort(subkeys.begin(), subkeys.end());
  // Grandchild is missing here because only direct subkeys are listed.
  EXPECT_EQ(subkeys, (std::vector<std::string>{"Child", "Other"}));
  EXPECT_EQ(std::get<std::string>(reg_->Read(RegRoot::kCurrentUser, key_ + "\\Other", "")->data),
            "default");
  // A missing key gives an empty list, and reading from it looks the same as reading a missing
  // value.
  EXPECT_TRUE(reg_->SubKeys(RegRoot::kCurrentUser, key_ + "\\Missing").empty());
  EXPECT_FALSE(reg_->Read(RegRoot::kCurrentUser, key_ + "\\Missing", "v"));
  EXPECT_FALSE(reg_->Read(RegRoot::kCurrentUser, key_ + "\\Child\\Grandchild", "missing"));

  // A key with subkeys stays; a value goes alone.
  EXPECT_FALSE(reg_->Delete(RegRoot::kCurrentUser, key_ + "\\Child", std::nullopt));
  EXPECT_TRUE(reg_->Read(RegRoot::kCurrentUser, key_ + "\\Child\\Grandchild", "v"));
  EXPECT_TRUE(reg_->Delete(RegRoot::kCurrentUser, key_ + "\\Child\\Grandchild", "v"));
  EXPECT_FALSE(reg_->Read(RegRoot::kCurrentUser, key_ + "\\Child\\Grandchild", "v"));
  // Deleting a value that is already gone reports false, though its key still exists.
  EXPECT_FALSE(reg_->Delete(RegRoot::kCurrentUser, key_ + "\\Child\\Grandchild", "v"));
  EXPECT_TRUE(reg_->Delete(RegRoot::kCurrentUser, key_ + "\\Child\\Grandchild", std::nullopt));
  EXPECT_TRUE(reg_->Delete(RegRoot::kCurrentUser, key_ + "\\Child", std::nullopt));
  // Only the Child branch is gone; its sibling is untouched and is left to TearDown.
  EXPECT_EQ(reg_->SubKeys(RegRoot::kCurrentUser, key_), std::vector<std::string>{"Other"});
}

}  // namespace
}  // namespace zuvo::platform
