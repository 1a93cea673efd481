// Real local users for tests of what the program does as root on files and
// folders other users control. Made with useradd when the test starts and
// removed with userdel at its end; without root there are none, and the
// tests that need them skip.
#ifndef ZUVO_TESTS_SUPPORT_TEST_USERS_H_
#define ZUVO_TESTS_SUPPORT_TEST_USERS_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace zuvo::testing {

class TestUser {
 public:
  // A fresh user named after `role`; nothing unless running as root and
  // useradd works.
  static std::unique_ptr<TestUser> Create(const std::string& role);
  ~TestUser();
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // Runs `body` in a child process with this user's ids only; gives its
  // exit code, or -1 when it did not end normally.
  int Run(const std::function<int()>& body) const;

  // `body` run over and over in a child process as this user, until the
  // object goes (the child is killed and reaped then).
  class Loop {
   public:
    explicit Loop(pid_t pid) : pid_(pid) {}
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    pid_t pid() const { return pid_; }

   private:
    pid_t pid_;
  };
  std::unique_ptr<Loop> RunLoop(const std::function<void()>& body) const;

  // Hands the file or folder at `path` (not following a link) to this user.
  bool Own(const std::string& path) const;

 private:
  TestUser(std::string name, uid_t uid, gid_t gid) : name_(std::move(name)), uid_(uid), gid_(gid) {}
  void Become() const;  // in a child: drops to this user's ids, or exits

  std::string name_;
  uid_t uid_;
  gid_t gid_;
};

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_TEST_USERS_H_
