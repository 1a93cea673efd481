#include "platform/machine_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

#if defined(_WIN32)
#include "platform/registry.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#endif

namespace zuvo::platform {
namespace {

#if defined(_WIN32)
constexpr char kKey[] = "SOFTWARE\\Policies\\ZUVO Security";

// Where Group Policy puts it, read from the machine's registry (Wine's
// here): none, the text, and a value of the wrong type said as a problem.
TEST(MachinePolicyReadTest, FromTheMachinesPolicyKey) {
  testing::TempDir dir;
  auto registry = OpenSystemRegistry(dir.path());
  struct Restore {
    Registry& registry;
    ~Restore() {
      registry.Delete(RegRoot::kLocalMachine, kKey, "Policy");
      registry.Delete(RegRoot::kLocalMachine, kKey, std::nullopt);
    }
  } restore{*registry};

  std::string error;
  EXPECT_FALSE(ReadMachinePolicy(&error));
  EXPECT_EQ(error, "");

  // Nothing set, nothing locked: a program of another test reading the
  // prefix's policy meanwhile changes nothing.
  const std::string text = R"({"settings": {}, "locked": []})";
  ASSERT_TRUE(registry->Write(RegRoot::kLocalMachine, kKey, "Policy", {RegType::kSz, text}));
  EXPECT_EQ(ReadMachinePolicy(&error), text);

  ASSERT_TRUE(
      registry->Write(RegRoot::kLocalMachine, kKey, "Policy", {RegType::kDword, uint64_t{1}}));
  EXPECT_FALSE(ReadMachinePolicy(&error));
  EXPECT_NE(error.find("ZUVO Security\\Policy"), std::string::npos) << error;
}
#else
// Only a plain file that root alone can change is taken; a link to one is
// not (whoever owns the link's folder could point it elsewhere).
TEST(MachinePolicyReadTest, OnlyARootOwnedPlainFile) {
  if (geteuid() != 0) GTEST_SKIP() << "a policy file must belong to root";
  testing::TempDir dir;
  const std::string text = R"({"settings": {}, "locked": []})";
  std::string file = dir.WriteFile("policy.json", text);
  std::string link = dir.Child("link.json");
  std::filesystem::create_symlink(file, link);
  struct Case {
    std::string path;
    mode_t mode;
    bool taken;
  } cases[] = {
      {file, 0644, true},
      {file, 0664, false},
      {file, 0646, false},
      {link, 0644, false},
  };
  for (const Case& c : cases) {
    chmod(file.c_str(), c.mode);
    testing::ScopedEnv env("ZUVO_TEST_POLICY_FILE", c.path);
    std::string error;
    auto read = ReadMachinePolicy(&error);
    EXPECT_EQ(read.has_value(), c.taken) << c.path << " " << std::oct << c.mode;
    if (c.taken) {
      EXPECT_EQ(*read, text);
    } else {
      EXPECT_NE(error.find("only root can change"), std::string::npos) << error;
    }
  }
  testing::ScopedEnv missing("ZUVO_TEST_POLICY_FILE", dir.Child("none.json"));
  std::string error;
  EXPECT_FALSE(ReadMachinePolicy(&error));
  EXPECT_EQ(error, "") << "no policy is no problem";
}
#endif

}  // namespace
}  // namespace zuvo::platform
