// Runs a program to its end and tells how it ended (Linux): for tests of
// what the kernel lets run. Standard output and error are collected.
#ifndef ZUVO_TESTS_SUPPORT_RUN_PROGRAM_H_
#define ZUVO_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace zuvo::testing {

struct ProgramRun {
  int spawn_error = 0;  // the exec itself failed with this errno (EPERM: refused)
  int exit_code = -1;   // -1 when it did not exit normally
  int signal = 0;       // the signal that ended it, if one did
  std::string output;   // standard output and error together
  bool ran_to_exit() const { return spawn_error == 0 && exit_code >= 0; }
};

inline ProgramRun RunProgram(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& env = {},
                             const std::string& cwd = {}) {
  ProgramRun run;
  std::vector<std::string> env_texts;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (!env.count(entry.substr(0, entry.find('=')))) env_texts.push_back(entry);
  }
  for (const auto& [key, value] : env) env_texts.push_back(key + "=" + value);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env_texts) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    run.spawn_error = errno;
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  // A relative program name is looked up from the child's own folder.
  int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (error != 0) {
    run.spawn_error = error;
    close(pipe_fds[0]);
    return run;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_RUN_PROGRAM_H_
