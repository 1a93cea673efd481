#include <windows.h>
// After windows.h:
#include <shellapi.h>
// windows.h names its own ClearEventLog (ClearEventLogW); ours is the portable one.
#undef ClearEventLog

#include <cctype>

#include "platform/command.h"
#include "platform/system_tools.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {
namespace {

// Accepts either separator at the end of the root, so "C:\" and "Temp" give "C:\Temp" without a
// doubled backslash.
std::string Under(const std::string& root, std::string_view rest) {
  if (!root.empty() && (root.back() == '\\' || root.back() == '/')) {
    return root + std::string(rest);
  }
  return root + "\\" + std::string(rest);
}

// Only `text` is lowered, so `suffix` must be given in lower case: "Setup.ETL" matches ".etl", but
// no name would match ".ETL".
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> JunkFolders(const std::string& temp, const std::string& system) {
  return {temp, Under(system, "Temp"), Under(system, "SoftwareDistribution\\Download")};
}

std::string LogFolder(const std::string& system) {
  return Under(system, "Logs");
}

bool IsJunkLogName(std::string_view name) {
  return EndsWithNoCase(name, ".log") || EndsWithNoCase(name, ".etl") ||
         EndsWithNoCase(name, ".evtx");
}

bool IsKeptJunkName(std::string_view) {
  return false;
}

std::vector<EventLogFile> ClearableEventLogs(const std::string& system) {
  std::vector<EventLogFile> logs;
  for (const char* name : {"Application", "Security", "Setup", "System"}) {
    // With "C:\Windows" the last entry's file is "C:\Windows\System32\winevt\Logs\System.evtx".
    logs.push_back({name, Under(system, std::string("System32\\winevt\\Logs\\") + name + ".evtx")});
  }
  return logs;
}

bool ClearEventLog(const std::string& name) {
  CommandResult result = RunCommand({"wevtutil", "cl", name});
  // The exit code counts only if the tool started at all.
  return result.started && result.exit_code == 0;
}

int64_t RecycleBinSize() {
  SHQUERYRBINFO info{};
  // The shell requires the structure's size to be set before the call; the null root below asks
  // for all drives together.
  info.cbSize = sizeof info;
  if (SHQueryRecycleBinW(nullptr, &info) != S_OK) return 0;
  return info.i64Size > 0 ? info.i64Size : 0;
}

bool EmptyRecycleBin() {
  return SHEmptyRecycleBinW(nullptr, nullptr,
                            SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND) == S_OK;
}

bool RemoveEmptyFolder(std::string_view path) {
  // RemoveDirectoryW refuses a folder that still has entries, which gives the "only if empty"
  // rule.
  return RemoveDirectoryW(ExtendedPath(path).c_str()) != 0;
}

uint32_t ForegroundProcessId() {
  HWND window = GetForegroundWindow();
  // There can be no foreground window for a moment, for example while activation passes from one
  // window to another.
  if (!window) return 0;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

bool TrimProcessMemory(uint32_t pid, std::string* error) {
  ScopedHandle process(OpenProcess(PROCESS_SET_QUOTA, FALSE, pid));
  if (!process) {
    if (error) *error = LastErrorText();
    return false;
  }
  // Both limits at (SIZE_T)-1 ask for as many pages out of the working set as possible.
  BOOL trimmed =
      SetProcessWorkingSetSize(process.get(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
  if (!trimmed && error) *error = LastErrorText();
  return trimmed != 0;
}

StartupFlavor SystemStartupFlavor() {
  return StartupFlavor::kWindows;
}

bool SystemdRunning() {
  return false;
}

bool CreateSymlink(const std::string&, const std::string&) {
  return false;  // the Windows start-up kinds need no links
}

std::optional<std::string> ReadSymlink(const std::string&) {
  return std::nullopt;
}

}  // namespace zuvo::platform
