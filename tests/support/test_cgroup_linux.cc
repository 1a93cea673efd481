/*
 * Mounts the cgroup2 tree on a fresh folder and makes one directory in it for the test's children.
 * Create undoes its earlier steps when a later one fails. Start enters children through
 * cgroup.procs, which the destructor reads back to find what to kill before unmounting.
 */
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/support/test_cgroup.h"

namespace zuvo::testing {

std::unique_ptr<TestCgroup> TestCgroup::Create(std::string* why) {
  if (::geteuid() != 0) {
    *why = "needs root";
    return nullptr;
  }
  char dir[] = "/tmp/zuvo-cgroup2-XXXXXX";
  if (!::mkdtemp(dir)) {
    *why = "no temporary folder";
    return nullptr;
  }
  if (::mount("none", dir, "cgroup2", 0, nullptr) != 0) {
    ::rmdir(dir);
    *why = "cgroup2 does not mount here";
    return nullptr;
  }
  // The hierarchy is the machine's one unified tree: a name of our own.
  std::string cgroup = std::string(dir) + "/zuvo-test-" + std::to_string(::getpid());
  ::rmdir(cgroup.c_str());  // left by a crashed run of the same pid
  if (::mkdir(cgroup.c_str(), 0755) != 0) {
    ::umount2(dir, MNT_DETACH);
    ::rmdir(dir);
    *why = "cannot make a cgroup";
    return nullptr;
  }
  return std::unique_ptr<TestCgroup>(new TestCgroup(dir, cgroup));
}

TestCgroup::~TestCgroup() {
  // A cgroup that still holds processes cannot be removed: end them.
  for (int round = 0; round < 100; ++round) {
    std::ifstream procs(cgroup_ + "/cgroup.procs");
    bool any = false;
    for (pid_t pid; procs >> pid;) {
      any = true;
      ::kill(pid, SIGKILL);
    }
    // A killed process can keep the cgroup busy for a moment, so rmdir is retried for about two
    // seconds (100 rounds of 20 ms). An empty or unreadable list ends the loop at once.
    if (!any || ::rmdir(cgroup_.c_str()) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::rmdir(cgroup_.c_str());
  ::umount2(mount_.c_str(), MNT_DETACH);
  ::rmdir(mount_.c_str());
}

std::unique_ptr<SpawnedProcess> TestCgroup::Start(const std::string& program,
                                                  const std::vector<std::string>& args) const {
  // The shell takes the procs path as $0 and the program with its arguments as "$@". exec keeps
  // the shell's pid, so the program stays in the cgroup; a failed join starts nothing.
  std::vector<std::string> shell = {"-c", "echo $$ > \"$0\" && exec \"$@\"",
                                    cgroup_ + "/cgroup.procs", program};
  shell.insert(shell.end(), args.begin(), args.end());
  return SpawnedProcess::Start("/bin/sh", shell);
}

}  // namespace zuvo::testing
