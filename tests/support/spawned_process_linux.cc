/*
 * Runs real child processes on Linux with posix_spawn and waitpid. Start hands the new pid to the
 * object, Exited polls it without blocking, and WaitExit and the destructor both build on Exited.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/support/spawned_process.h"

extern char** environ;

namespace zuvo::testing {

std::string TestChildProgram() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zuvo_test_child")
      .string();
}

std::unique_ptr<SpawnedProcess> SpawnedProcess::Start(const std::string& program,
                                                      const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return nullptr;
  }
  return std::unique_ptr<SpawnedProcess>(new SpawnedProcess(static_cast<uint32_t>(pid), nullptr));
}

SpawnedProcess::~SpawnedProcess() {
  if (!Exited()) {
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    // SIGKILL cannot be ignored, so this blocking wait ends and reaps the child, leaving no
    // zombie.
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid_), &status, 0);
  }
}

bool SpawnedProcess::Exited() {
  // A reaped pid may be given to another process, so the answer is kept and waitpid is not asked
  // again.
  if (exited_) return true;
  int status = 0;
  exited_ = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_);
  return exited_;
}

bool SpawnedProcess::WaitExit(std::chrono::milliseconds timeout) {
  return WaitUntil([this] { return Exited(); }, timeout);
}

}  // namespace zuvo::testing
