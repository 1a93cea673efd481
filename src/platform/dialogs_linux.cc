// Linux dialogs through the desktop's own dialog programs. Each dialog is a
// child process whose standard output carries the answer; its standard error
// (toolkit chatter) is discarded.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>

#include "platform/dialogs.h"
#include "platform/environment.h"
#include "platform/scoped_fd_linux.h"
#include "platform/window_host.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the dialog
// program inherits the display and session variables.
extern char** environ;

namespace zuvo::platform {
namespace {

// What a finished dialog program left behind; exit_code stays -1 when it did not exit by itself,
// for example when a signal ended it.
struct Answer {
  int exit_code = -1;
  std::string output;
};

// Tries the folders of PATH in order and gives the first executable match: with "/usr/bin:/bin"
// that is /usr/bin/zenity before /bin/zenity. Empty parts, which a shell would read as the current
// folder, are skipped.
std::optional<std::string> FindProgram(const std::string& name) {
  auto path = GetEnv("PATH");
  if (!path) return std::nullopt;
  std::stringstream folders(*path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Runs argv[0] with the given arguments and blocks until it ends. posix_spawn does not search
// PATH, so argv[0] must be the full path that FindProgram gave. Nothing is returned when the pipe
// or the spawn fails, which callers treat like a cancelled dialog.
std::optional<Answer> Ask(const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec keeps both ends out of programs that other threads start meanwhile; a stray copy
  // of the write end would hold back the end of file. The dup2 onto descriptor 1 clears the flag
  // for the dialog's own copy.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  ScopedFd read_end(fds[0]), write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our own write end must go before reading, or read would never report the end of the output.
  write_end.reset();
  if (rc != 0) return std::nullopt;
  Answer answer;
  char buffer[4096];
  // The output is read to its end before waiting for the exit: a child that filled the pipe would
  // otherwise block while we waited for it.
  for (;;) {
    ssize_t n = read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      answer.output.append(buffer, static_cast<size_t>(n));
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
  answer.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return answer;
}

// One path per line; a cancelled dialog gives nothing.
std::vector<std::string> Paths(const std::optional<Answer>& answer) {
  std::vector<std::string> paths;
  // Output is ignored unless the program exited with 0, so a cancelled dialog gives no path
  // whatever it printed.
  if (!answer || answer->exit_code != 0) return paths;
  std::stringstream lines(answer->output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(line);
  }
  return paths;
}

// The low four bits of MessageBoxW's flags select the buttons, and 4 means Yes and No: 0x24 & 0x0F
// is 4, a question, while 0x10 & 0x0F is 0, an alert. The icon bits play no part.
bool IsQuestion(unsigned flags) {
  return (flags & 0x0F) == 0x04;
}

class ZenityDialogs : public Dialogs {
 public:
  explicit ZenityDialogs(std::string program) : program_(std::move(program)) {}

  // The question test comes first, so a yes/no message with an error icon still opens as a
  // question. An alert gives kIdOk even if the program could not be started.
  int Message(const std::string& title, const std::string& message, unsigned flags) override {
    const char* kind = IsQuestion(flags)                  ? "--question"
                       : (flags & 0xF0) == kMbIconError   ? "--error"
                       : (flags & 0xF0) == kMbIconWarning ? "--warning"
                                                          : "--info";
    auto answer = Ask({program_, kind, "--no-markup", "--title=" + title, "--text=" + message});
    if (!IsQuestion(flags)) return kIdOk;
    // Only exit status 0 means Yes; a closed, killed or never started dialog counts as No.
    return answer && answer->exit_code == 0 ? kIdYes : kIdNo;
  }
  std::vector<std::string> OpenFiles() override {
    // zenity joins several files with "|" by default; a newline as separator gives the one path
    // per line that Paths expects.
    return Paths(Ask({program_, "--file-selection", "--title=ZUVO Security", "--multiple",
                      "--separator=\n"}));
  }
  std::vector<std::string> SelectFolder() override {
    return Paths(Ask({program_, "--file-selection", "--title=ZUVO Security", "--directory"}));
  }
  std::vector<std::string> SaveFile(const std::string& suggested_name) override {
    return Paths(Ask({program_, "--file-selection", "--title=ZUVO Security", "--save",
                      "--filename=" + suggested_name}));
  }

 private:
  std::string program_;
};

class KDialogs : public Dialogs {
 public:
  explicit KDialogs(std::string program) : program_(std::move(program)) {}

  int Message(const std::string& title, const std::string& message, unsigned flags) override {
    const char* kind = IsQuestion(flags)                  ? "--yesno"
                       : (flags & 0xF0) == kMbIconError   ? "--error"
                       : (flags & 0xF0) == kMbIconWarning ? "--sorry"
                                                          : "--msgbox";
    auto answer = Ask({program_, "--title", title, kind, message});
    if (!IsQuestion(flags)) return kIdOk;
    return answer && answer->exit_code == 0 ? kIdYes : kIdNo;
  }
  std::vector<std::string> OpenFiles() override {
    // --separate-output puts each file on a line of its own, as Paths expects; without it kdialog
    // prints them all on one line.
    return Paths(Ask({program_, "--getopenfilename", Home(), "--multiple", "--separate-output"}));
  }
  std::vector<std::string> SelectFolder() override {
    return Paths(Ask({program_, "--getexistingdirectory", Home()}));
  }
  std::vector<std::string> SaveFile(const std::string& suggested_name) override {
    return Paths(Ask({program_, "--getsavefilename", Home() + "/" + suggested_name}));
  }

 private:
  static std::string Home() { return GetEnv("HOME").value_or("/"); }
  std::string program_;
};

}  // namespace

// kdialog is taken on KDE, or anywhere when zenity is missing; otherwise zenity. The desktop
// variable may be a colon-separated list, hence the substring search. The choice is made once per
// call: an object already returned keeps its program even if the environment changes.
std::unique_ptr<Dialogs> DesktopDialogs() {
  if (!HasDisplay()) return std::make_unique<CancelledDialogs>();
  auto zenity = FindProgram("zenity");
  auto kdialog = FindProgram("kdialog");
  std::string desktop = GetEnv("XDG_CURRENT_DESKTOP").value_or("");
  if (kdialog && (desktop.find("KDE") != std::string::npos || !zenity)) {
    return std::make_unique<KDialogs>(*kdialog);
  }
  if (zenity) return std::make_unique<ZenityDialogs>(*zenity);
  return std::make_unique<CancelledDialogs>();
}

}  // namespace zuvo::platform
