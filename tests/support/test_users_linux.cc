#include "tests/support/test_users.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/command.h"

namespace zuvo::testing {
namespace {

// Two tests of one run, or two runs at once, never share a name.
std::string FreshName(const std::string& role) {
  static std::atomic<int> counter{0};
  std::string name = "zt" + role.substr(0, 8) + std::to_string(::getpid() % 100000) + "x" +
                     std::to_string(counter++);
  return name.substr(0, 31);
}

// useradd and userdel fail while another one holds the account files' lock.
bool RunRetrying(const std::vector<std::string>& argv) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    platform::CommandResult result = platform::RunCommand(argv);
    if (result.started && result.exit_code == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

std::unique_ptr<TestUser> TestUser::Create(const std::string& role) {
  if (::geteuid() != 0) return nullptr;
  std::string name = FreshName(role);
  if (!RunRetrying({"useradd", "--system", "--no-create-home", "--user-group", "--shell",
                    "/usr/sbin/nologin", name})) {
    return nullptr;
  }
  struct passwd* pw = ::getpwnam(name.c_str());
  if (!pw) {
    RunRetrying({"userdel", name});
    return nullptr;
  }
  return std::unique_ptr<TestUser>(new TestUser(name, pw->pw_uid, pw->pw_gid));
}

TestUser::~TestUser() {
  RunRetrying({"userdel", name_});
}

void TestUser::Become() const {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(gid_, gid_, gid_) != 0 ||
      ::setresuid(uid_, uid_, uid_) != 0) {
    ::_exit(125);
  }
}

int TestUser::Run(const std::function<int()>& body) const {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    Become();
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<TestUser::Loop> TestUser::RunLoop(const std::function<void()>& body) const {
  pid_t pid = ::fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    Become();
    for (;;) body();
  }
  return std::make_unique<Loop>(pid);
}

TestUser::Loop::~Loop() {
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

bool TestUser::Own(const std::string& path) const {
  return ::lchown(path.c_str(), uid_, gid_) == 0;
}

}  // namespace zuvo::testing
