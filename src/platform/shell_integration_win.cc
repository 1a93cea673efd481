/*
 * Hooks the program into the Windows shell: autostart through schtasks, the scan entry through the
 * registry, and files, keys and addresses through Explorer, regedit and ShellExecuteW. The command
 * lines and the key layout come from the shared functions, while this code runs them and turns the
 * outcome into a ShellChange or a bool.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/command.h"
#include "platform/filesystem.h"
#include "platform/shell_integration.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {
namespace {

// Gives a tool's own message without its trailing line end, or "exit code 1" and the like when it
// printed nothing.
std::string OutputOf(const CommandResult& result) {
  std::string text = result.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text.empty() ? "exit code " + std::to_string(result.exit_code) : text;
}

bool ShellOpen(const std::wstring& file) {
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a number in the shape of a handle, and values above 32 mean success.
  return result > 32;
}

}  // namespace

ShellChange SetAutostart(const std::string& program, bool on) {
  if (on) {
    CommandResult created = RunCommand(AutostartTaskCreateCommand(program));
    if (!created.started) return ShellChange::Failed("schtasks: " + created.error);
    if (created.exit_code != 0) return ShellChange::Failed("schtasks: " + OutputOf(created));
    return ShellChange::Ok();
  }
  CommandResult deleted = RunCommand(AutostartTaskDeleteCommand());
  if (!deleted.started) return ShellChange::Failed("schtasks: " + deleted.error);
  if (deleted.exit_code == 0) return ShellChange::Ok();
  // A task that does not exist is as good as deleted.
  CommandResult query = RunCommand(AutostartTaskQueryCommand());
  // A query that ran and failed is taken to mean there is no such task. Otherwise the message
  // comes from the delete, the step that went wrong.
  if (query.started && query.exit_code != 0) return ShellChange::Ok();
  return ShellChange::Failed("schtasks: " + OutputOf(deleted));
}

ShellChange SetScanEntry(const std::string& program, bool on) {
  std::unique_ptr<Registry> registry = OpenSystemRegistry("");
  return SetContextMenuKeys(*registry, program, on);
}

bool ShowInFileManager(const std::string& path) {
  if (path.empty() || !PathExists(path)) return false;
  // The comma belongs to the switch: Explorer opens the parent folder with the item selected.
  return StartDetached(L"explorer /select,\"" + Widen(path) + L"\"");
}

// The order matters: a running editor is ended first, then the key is stored, then a new editor
// starts and reads it. If storing fails, no editor is started.
bool ShowRegistryKey(Registry& registry, const std::string& key) {
  // The editor reads its start key only when it starts.
  RunCommand({"taskkill", "/F", "/IM", "regedit.exe"});
  if (!registry.Write(RegRoot::kCurrentUser, kRegeditAppletKey, "LastKey", {RegType::kSz, key})) {
    return false;
  }
  // Through the shell: the editor asks for elevation.
  return ShellOpen(L"regedit.exe");
}

bool OpenInBrowser(const std::string& url) {
  if (!IsWebAddress(url)) return false;
  return ShellOpen(Widen(url));
}

}  // namespace zuvo::platform
