// Starts the program under test as a real child process (Linux).
#ifndef ZUVO_TESTS_SUPPORT_CHILD_PROCESS_H_
#define ZUVO_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::testing {

class ChildProcess {
 public:
  // `env` is added to (and overrides) the current environment.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~ChildProcess();  // kills the child when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // One line of standard output, or nothing when none came in time.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // The exit code, or nothing when it did not end in time.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  std::string buffered_;
  std::optional<int> exit_code_;
};

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_CHILD_PROCESS_H_
