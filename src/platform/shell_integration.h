// The program's hooks into the desktop shell. Lasting ones: starting hidden
// at every log-on, and a "scan" entry in the file manager for files and
// folders. Momentary ones: showing a file in the file manager, a registry key
// in the Registry Editor, and an address in the default browser.
//
// Windows: a scheduled task, two context-menu keys under HKEY_CURRENT_USER,
// Explorer, regedit and ShellExecuteW. Linux: desktop entries in
// $XDG_CONFIG_HOME/autostart and $XDG_DATA_HOME/applications, the file
// manager's D-Bus interface and xdg-open.
#ifndef ZUVO_PLATFORM_SHELL_INTEGRATION_H_
#define ZUVO_PLATFORM_SHELL_INTEGRATION_H_

#include <string>
#include <vector>

#include "platform/registry.h"

namespace zuvo::platform {

// What a lasting change did; `error` says why it failed, in the user's terms.
struct ShellChange {
  bool ok = true;
  std::string error;
  static ShellChange Ok() { return {}; }
  static ShellChange Failed(std::string error) { return {false, std::move(error)}; }
};

// Starts `program` with "-hide" at every log-on of this user, or no longer.
ShellChange SetAutostart(const std::string& program, bool on);
// The file manager's scan entry for files and folders, running `program`
// with "-scan" and the chosen path, or its removal.
ShellChange SetScanEntry(const std::string& program, bool on);
// Shows an existing file or folder selected in the file manager; false when
// nothing could be started.
bool ShowInFileManager(const std::string& path);
// Opens the Registry Editor at `key` (a path under a full root name such as
// "HKEY_LOCAL_MACHINE\SOFTWARE"), ending any Registry Editor already open.
// False where there is no Registry Editor.
bool ShowRegistryKey(Registry& registry, const std::string& key);
// Opens an "http://" or "https://" address in the default browser; anything
// else is refused. False when no browser could be started.
bool OpenInBrowser(const std::string& url);

// ---- The pieces above, the same on every system so that each can be
// checked anywhere. ----

inline constexpr char kAutostartTaskName[] = "ZUVO_Security_ATS";
// The two context-menu keys under HKEY_CURRENT_USER: all files, folders.
extern const char* const kContextMenuKeys[2];
// Where the Registry Editor remembers the key it opens at (value "LastKey").
inline constexpr char kRegeditAppletKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit";

// schtasks' arguments that register the autostart task: elevated, at log-on,
// replacing a task of the same name. The program path is quoted inside the
// task's command so that blanks in it stay part of it.
std::vector<std::string> AutostartTaskCreateCommand(const std::string& program);
std::vector<std::string> AutostartTaskDeleteCommand();
std::vector<std::string> AutostartTaskQueryCommand();

// Writes (or removes) both context-menu keys. On: the menu text, the icon
// and the "command" subkey; off: the "command" subkey, then the key.
ShellChange SetContextMenuKeys(Registry& registry, const std::string& program, bool on);

// One argument of a desktop entry's Exec key: quoted and escaped as the
// desktop-entry format asks, then escaped as a value of the file.
std::string DesktopExecArgument(const std::string& arg);
// The two desktop entries' contents.
std::string AutostartDesktopEntry(const std::string& program);
std::string ScanDesktopEntry(const std::string& program);
// Their file names, in $XDG_CONFIG_HOME/autostart and
// $XDG_DATA_HOME/applications.
inline constexpr char kAutostartEntryName[] = "zuvo-security.desktop";
inline constexpr char kScanEntryName[] = "zuvo-security-scan.desktop";

// A "file://" address for an absolute path, every byte outside the
// unreserved set and "/" percent-encoded.
std::string FileUri(const std::string& path);
// Whether `url` is an http or https address with nothing that could be read
// as an option or a second argument.
bool IsWebAddress(const std::string& url);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_SHELL_INTEGRATION_H_
