#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/command.h"
#include "platform/scoped_fd_linux.h"

extern char** environ;

namespace zuvo::platform {
namespace {

// Starts argv[0] (looked up on PATH) with `actions`; the error number when
// it could not be started.
int Spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t& actions,
          pid_t* pid) {
  // The pointers lead into the strings of `argv`, which must stay unchanged until the spawn
  // returns. The cast only fits the C signature, and the null ends the list.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return posix_spawnp(pid, args[0], &actions, nullptr, args.data(), environ);
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv) {
  return RunCommandWithin(argv, std::chrono::milliseconds::zero());
}

// A zero `limit` waits for as long as the command runs.
CommandResult RunCommandWithin(const std::vector<std::string>& argv,
                               std::chrono::milliseconds limit) {
  CommandResult result;
  if (argv.empty()) {
    result.error = "empty command";
    return result;
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  ScopedFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  pid_t pid = 0;
  int rc = Spawn(argv, actions, &pid);
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();  // only the child writes: the pipe ends with it
  if (rc != 0) {
    result.error = std::strerror(rc);
    return result;
  }
  result.started = true;
  const bool limited = limit > std::chrono::milliseconds::zero();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    if (limited) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{read_end.get(), POLLIN, 0};
      int ready = left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        kill(pid, SIGKILL);
        result.timed_out = true;
        break;
      }
    }
    ssize_t n = read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  read_end.reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
  }
  if (result.exit_code == 127 && result.output.empty()) {
    result.started = false;
    result.error = "command not found: " + argv[0];
  }
  return result;
}

bool StartCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = Spawn(argv, actions, &pid);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // A thread of its own reaps it, so that no zombie is left.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace zuvo::platform

namespace zuvo::platform {

std::optional<std::vector<std::string>> SplitCommandLine(const std::string& line) {
  // Always holds a value here, since the splitter gives at least the program name.
  return SplitCommandLineByWindowsRules(line);
}

}  // namespace zuvo::platform
