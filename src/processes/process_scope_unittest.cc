/*
 * Checks DescendantsOf against a live child process, and that an empty scope admits a process.
 */
#include "processes/process_scope.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/spawned_process.h"

namespace zuvo {
namespace {

using zuvo::testing::SpawnedProcess;
using zuvo::testing::TestChildProgram;

TEST(ProcessScopeTest, HoldsTheChildrenOfItsRootOnly) {
  auto child = SpawnedProcess::Start(TestChildProgram(), {"sleep"});
  ASSERT_TRUE(child);
  uint32_t self = platform::CurrentProcessId();
  ProcessScope ours = DescendantsOf(self);
  EXPECT_TRUE(InScope(ours, child->pid()));
  EXPECT_FALSE(InScope(ours, self));
  // The walk goes upwards only, so a parent is not in its child's scope.
  EXPECT_FALSE(InScope(DescendantsOf(child->pid()), self));
  EXPECT_FALSE(InScope(ours, 0xFFFFFFF0u));
  EXPECT_TRUE(InScope(ProcessScope(), self));  // no scope: every process
}

}  // namespace
}  // namespace zuvo
