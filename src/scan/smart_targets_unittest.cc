/*
 * Runs the target search against a temporary profile and a live child process, so that real module
 * mappings are read. The same child is then examined alone, once with a system folder that matches
 * nothing and once with one that covers its file.
 */
#include "scan/smart_targets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "core/paths.h"
#include "platform/filesystem.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

// Passing false accepts paths that do not exist, which the absent folders below need; a path that
// cannot be normalized is used as given.
std::string N(const std::string& path) {
  return NormPath(path, false).value_or(path);
}

bool Has(const Json& targets, const std::string& path) {
  for (const Json& t : targets) {
    if (PathEqual(t.get<std::string>(), path)) return true;
  }
  return false;
}

TEST(SmartScanTargetsTest, UserFoldersRunningFilesAndTheirModules) {
  zuvo::testing::TempDir dir;
  dir.WriteFile("profile/Desktop/a.txt", "a");
  dir.WriteFile("profile/Downloads/b.txt", "b");
  dir.WriteFile("programdata/c.txt", "c");
  // The child is told to sleep so that it is still running when its memory is walked.
  auto child = zuvo::testing::SpawnedProcess::Start(zuvo::testing::TestChildProgram(), {"sleep"});
  ASSERT_TRUE(child);
  std::string child_file = N(zuvo::testing::TestChildProgram());

  // A system folder that holds nothing: every module counts.
  Json all = SmartScanTargets(
      {N(dir.Child("profile")), N(dir.Child("programdata")), N(dir.Child("no-system"))});
  EXPECT_TRUE(Has(all, N(dir.Child("profile/Desktop"))));
  EXPECT_TRUE(Has(all, N(dir.Child("profile/Downloads"))));
  EXPECT_FALSE(Has(all, N(dir.Child("profile/AppData"))));  // absent
  EXPECT_TRUE(Has(all, N(dir.Child("programdata"))));
  EXPECT_TRUE(Has(all, child_file));
  std::set<std::string> distinct;
  for (const Json& t : all) EXPECT_TRUE(distinct.insert(t.get<std::string>()).second) << t;

  // The child's modules, seen through its memory map, besides its own file.
  Json modules = Json::array();
  AddProcessModules(child->pid(), CaseFoldedForm(N(dir.Child("no-system"))), &modules);
  EXPECT_TRUE(Has(modules, child_file)) << modules.dump();
  for (const Json& m : modules) EXPECT_TRUE(platform::PathExists(m.get<std::string>())) << m;

  // Below the system folder (a plain text prefix) nothing is taken.
  std::string folder = CaseFoldedForm(ParentPath(child_file));
  Json outside = Json::array();
  // Dropping the last letter, as in c:\bin to c:\bi, still matches the child's file, because the
  // comparison ignores folder boundaries.
  AddProcessModules(child->pid(), folder.substr(0, folder.size() - 1), &outside);
  EXPECT_FALSE(Has(outside, child_file)) << outside.dump();
}

}  // namespace
}  // namespace zuvo
