// A real local user for tests that run as root (Linux): made with useradd
// under a name of its own, removed again when the object goes.
#ifndef ZUVO_TESTS_SUPPORT_TEST_USER_H_
#define ZUVO_TESTS_SUPPORT_TEST_USER_H_

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/command.h"

namespace zuvo::testing {

class TestUser {
 public:
  // Nothing when not root or when the user cannot be made.
  static std::optional<TestUser> Create(const std::string& tag) {
    if (geteuid() != 0) return std::nullopt;
    std::string name = "zt-" + tag + "-" + std::to_string(getpid());
    if (name.size() > 31) name.resize(31);
    auto made = platform::RunCommand({"/usr/sbin/useradd", "--no-create-home", "--shell",
                                      "/usr/sbin/nologin", "--user-group", name});
    if (!made.started || made.exit_code != 0) return std::nullopt;
    const passwd* entry = getpwnam(name.c_str());
    if (!entry) return std::nullopt;
    return TestUser(name, entry->pw_uid, entry->pw_gid);
  }

  TestUser(TestUser&& other) noexcept
      : name_(std::move(other.name_)), uid_(other.uid_), gid_(other.gid_) {
    other.name_.clear();
  }
  TestUser& operator=(TestUser&&) = delete;
  ~TestUser() {
    if (!name_.empty()) platform::RunCommand({"/usr/sbin/userdel", name_});
  }

  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  TestUser(std::string name, uid_t uid, gid_t gid) : name_(std::move(name)), uid_(uid), gid_(gid) {}

  std::string name_;
  uid_t uid_;
  gid_t gid_;
};

}  // namespace zuvo::testing

#endif  // !defined(_WIN32)
#endif  // ZUVO_TESTS_SUPPORT_TEST_USER_H_
