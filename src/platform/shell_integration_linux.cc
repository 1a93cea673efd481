#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/command.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/shell_integration.h"

extern char** environ;

namespace zuvo::platform {
namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

std::string ParentPath(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string XdgFolder(const char* variable, const char* fallback) {
  std::optional<std::string> set = GetEnv(variable);
  // XDG base folders given as relative paths are ignored, as desktops do.
  if (set && !set->empty() && set->front() == '/') return *set;
  return JoinPath(GetEnv("HOME").value_or("/"), fallback);
}

std::string AutostartFolder() {
  return JoinPath(XdgFolder("XDG_CONFIG_HOME", ".config"), "autostart");
}

std::string ApplicationsFolder() {
  return JoinPath(XdgFolder("XDG_DATA_HOME", ".local/share"), "applications");
}

ShellChange WriteEntry(const std::string& folder, const std::string& name,
                       const std::string& content) {
  std::string error;
  if (!CreateDirectories(folder, &error)) {
    return ShellChange::Failed("cannot create " + folder + ": " + error);
  }
  std::string file = JoinPath(folder, name);
  if (!WriteFileAtomic(file, content, &error)) {
    return ShellChange::Failed("cannot write " + file + ": " + error);
  }
  return ShellChange::Ok();
}

ShellChange RemoveEntry(const std::string& folder, const std::string& name) {
  std::string file = JoinPath(folder, name);
  if (!PathExists(file)) return ShellChange::Ok();
  std::string error;
  if (!RemoveFile(file, &error)) return ShellChange::Failed("cannot remove " + file + ": " + error);
  return ShellChange::Ok();
}

// Starts a program without waiting for it; a thread of its own reaps it.
bool StartDetached(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace

ShellChange SetAutostart(const std::string& program, bool on) {
  if (!on) return RemoveEntry(AutostartFolder(), kAutostartEntryName);
  return WriteEntry(AutostartFolder(), kAutostartEntryName, AutostartDesktopEntry(program));
}

ShellChange SetScanEntry(const std::string& program, bool on) {
  ShellChange change =
      on ? WriteEntry(ApplicationsFolder(), kScanEntryName, ScanDesktopEntry(program))
         : RemoveEntry(ApplicationsFolder(), kScanEntryName);
  // File managers read the MIME cache for their "Open With" lists; without
  // the tool they read the entries themselves.
  if (change.ok) RunCommand({"update-desktop-database", "-q", ApplicationsFolder()});
  return change;
}

bool ShowInFileManager(const std::string& path) {
  if (path.empty() || path.front() != '/' || !PathExists(path)) return false;
  // The freedesktop file-manager interface selects the item; without a file
  // manager that offers it, the folder is opened.
  CommandResult shown = RunCommand(
      {"gdbus", "call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
       "--object-path", "/org/freedesktop/FileManager1", "--method",
       "org.freedesktop.FileManager1.ShowItems", "['" + FileUri(path) + "']", "''"});
  if (shown.started && shown.exit_code == 0) return true;
  std::string folder = IsDirectory(path) ? path : ParentPath(path);
  return StartDetached({"xdg-open", FileUri(folder)});
}

bool ShowRegistryKey(Registry&, const std::string&) {
  return false;
}

bool OpenInBrowser(const std::string& url) {
  if (!IsWebAddress(url)) return false;
  return StartDetached({"xdg-open", url});
}

}  // namespace zuvo::platform
