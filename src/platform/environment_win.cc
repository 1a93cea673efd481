/*
 * Answers from the Win32 API, turning its UTF-16 text into the narrow strings callers use. Calls
 * that return text of unknown length are sized first or retried with a larger buffer. The default
 * folders are fixed paths built around the given user name, without asking the system.
 */
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/environment.h"
#include "platform/utf16_win.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {

std::optional<std::string> GetEnv(std::string_view name) {
  std::wstring wide = Widen(name);
  // With no buffer the call returns the length including the final null; the second call leaves it
  // out. For "abc" that is 4, then 3. An empty variable gives 1, then 0, so it stays distinct from
  // an unset one.
  DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  value.resize(n);
  return Narrow(value);
}

void SetEnv(std::string_view name, std::string_view value) {
  SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str());
}

std::string ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    // A result equal to the buffer size means the path was cut, so the buffer doubles, from 260 to
    // 520 and on.
    if (n < buffer.size()) {
      buffer.resize(n);
      return Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

uint32_t ProcessId() {
  return GetCurrentProcessId();
}

std::vector<std::string> CommandLineArgs(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  ScopedLocalMemory<wchar_t*> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(Narrow(argv.get()[i]));
  return args;
}

DefaultFolders GetDefaultFolders(std::string_view user_name) {
  // app_data stays empty, which marks it absent.
  DefaultFolders d;
  d.user_name = std::string(user_name);
  d.temp = "C:\\Users\\" + d.user_name + "\\AppData\\Local\\Temp";
  d.config = "C:\\ProgramData";
  d.system = "C:\\Windows";
  d.system_temp = "C:\\Windows\\Temp";
  d.user_profile = "C:\\Users\\" + d.user_name;
  return d;
}

bool HasDisplay() {
  return true;
}

void UseParentConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // A handle with a known type is output already directed somewhere, so it is left alone.
  if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // The C runtime bound its streams to no handle at start: bind them anew.
  std::FILE* ignored = nullptr;
  ignored = std::freopen("CONOUT$", "w", stdout);
  ignored = std::freopen("CONOUT$", "w", stderr);
  (void)ignored;
}

const char* SystemKind() {
  return "windows";
}

}  // namespace zuvo::platform
