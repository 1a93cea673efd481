#include "tests/support/test_cgroup.h"

namespace zuvo::testing {

// Windows has no cgroups: every kernel-guard test skips there.
std::unique_ptr<TestCgroup> TestCgroup::Create(std::string* why) {
  *why = "no cgroups on Windows";
  return nullptr;
}

TestCgroup::~TestCgroup() = default;

std::unique_ptr<SpawnedProcess> TestCgroup::Start(const std::string&,
                                                  const std::vector<std::string>&) const {
  return nullptr;
}

}  // namespace zuvo::testing
