/*
 * Hooks the program into a Linux desktop by writing or removing desktop entries in the user's own
 * folders, and shows files and addresses by running desktop tools. The entry texts and the address
 * check come from the shared string functions; this code picks the folders, does the file work and
 * turns errors into a ShellChange. Folders are worked out from the environment at each call, so
 * switching an entry off finds it only if the XDG variables are the same as when it was switched
 * on.
 */
#include "platform/command.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"
#include "platform/shell_integration.h"

namespace zuvo::platform {
namespace {

std::string XdgFolder(const char* variable, const char* fallback) {
  std::optional<std::string> set = GetEnv(variable);
  // XDG base folders given as relative paths are ignored, as desktops do.
  if (set && !set->empty() && set->front() == '/') return *set;
  // With HOME unset as well, the fallback is taken from the root folder.
  return PosixPathRules::Join(GetEnv("HOME").value_or("/"), fallback);
}

std::string AutostartFolder() {
  return PosixPathRules::Join(XdgFolder("XDG_CONFIG_HOME", ".config"), "autostart");
}

std::string ApplicationsFolder() {
  return PosixPathRules::Join(XdgFolder("XDG_DATA_HOME", ".local/share"), "applications");
}

// The folder comes first because a new user account may not have it yet. The error names the step
// that failed and carries the text that step reported.
ShellChange WriteEntry(const std::string& folder, const std::string& name,
                       const std::string& content) {
  std::string error;
  if (!CreateDirectories(folder, &error)) {
    return ShellChange::Failed("cannot create " + folder + ": " + error);
  }
  std::string file = PosixPathRules::Join(folder, name);
  if (!WriteFileAtomic(file, content, &error)) {
    return ShellChange::Failed("cannot write " + file + ": " + error);
  }
  return ShellChange::Ok();
}

ShellChange RemoveEntry(const std::string& folder, const std::string& name) {
  std::string file = PosixPathRules::Join(folder, name);
  // An entry that is already gone counts as removed, so switching off twice succeeds.
  if (!PathExists(file)) return ShellChange::Ok();
  std::string error;
  if (!RemoveFile(file, &error)) return ShellChange::Failed("cannot remove " + file + ": " + error);
  return ShellChange::Ok();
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

// ShowItems takes a list of addresses and a startup ID, here empty, both in GLib's text form for
// values. FileUri turns a single quote into %27, so a path cannot end the quoted text early.
bool ShowInFileManager(const std::string& path) {
  if (path.empty() || path.front() != '/' || !PathExists(path)) return false;
  // The freedesktop file-manager interface selects the item; without a file
  // manager that offers it, the folder is opened.
  CommandResult shown = RunCommand(
      {"gdbus", "call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
       "--object-path", "/org/freedesktop/FileManager1", "--method",
       "org.freedesktop.FileManager1.ShowItems", "['" + FileUri(path) + "']", "''"});
  if (shown.started && shown.exit_code == 0) return true;
  // A folder is opened itself; for a file its parent is, since opening the file would start its
  // own program.
  std::string folder = IsDirectory(path) ? path : PosixPathRules::Parent(path);
  return StartCommand({"xdg-open", FileUri(folder)});
}

bool ShowRegistryKey(Registry&, const std::string&) {
  return false;
}

bool OpenInBrowser(const std::string& url) {
  // An accepted address begins with its scheme, so xdg-open cannot take it for an option.
  if (!IsWebAddress(url)) return false;
  return StartCommand({"xdg-open", url});
}

}  // namespace zuvo::platform
