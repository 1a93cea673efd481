// A cgroup of the test's own, in a cgroup2 hierarchy the test mounts in a
// temporary folder, for BPF programs that must act on the test's children
// only. Linux, as root.
#ifndef ZUVO_TESTS_SUPPORT_TEST_CGROUP_H_
#define ZUVO_TESTS_SUPPORT_TEST_CGROUP_H_

#include <memory>
#include <string>
#include <vector>

#include "tests/support/spawned_process.h"

namespace zuvo::testing {

class TestCgroup {
 public:
  // Nothing, with the reason, when not root or cgroup2 cannot be mounted.
  static std::unique_ptr<TestCgroup> Create(std::string* why);
  // Ends what still runs in the cgroup, removes it and unmounts.
  ~TestCgroup();
  TestCgroup(const TestCgroup&) = delete;
  TestCgroup& operator=(const TestCgroup&) = delete;

  // The cgroup's folder, to attach programs to.
  const std::string& path() const { return cgroup_; }
  // Starts `program` inside the cgroup: it joins before it execs.
  std::unique_ptr<SpawnedProcess> Start(const std::string& program,
                                        const std::vector<std::string>& args) const;

 private:
  TestCgroup(std::string mount, std::string cgroup)
      : mount_(std::move(mount)), cgroup_(std::move(cgroup)) {}
  std::string mount_;
  std::string cgroup_;
};

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_TEST_CGROUP_H_
